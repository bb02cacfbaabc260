"""A real client and a real server, in separate processes, over all methods."""

import subprocess

import pytest

import baseline
from api import METHODS
from support import TESTS, python_process, run_python


@pytest.fixture(scope="module")
def bindings(tmp_path_factory):
    directory = tmp_path_factory.mktemp("ordinary")
    baseline.generate(directory)
    return {"extension": "extension", "ordinary": directory}


@pytest.mark.parametrize(
    "style, server, client",
    [
        ("sync", "extension", "extension"),
        ("aio", "extension", "extension"),
        ("sync", "extension", "ordinary"),
        ("sync", "ordinary", "extension"),
    ],
)
def test_all_methods(bindings, style, server, client):
    pipes = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE}
    with python_process(TESTS / "peer.py", "serve", style, bindings[server], **pipes) as serving:
        port = int(serving.stdout.readline())
        result = run_python(TESTS / "peer.py", "call", style, bindings[client], port)
    assert (result.returncode, serving.returncode) == (0, 0), result.stderr
    assert result.stdout.splitlines() == [f"{name} UNIMPLEMENTED True" for name in METHODS]
