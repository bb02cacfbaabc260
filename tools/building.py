"""What tools/run.py and tools/windows.py share: the project's places, runtimes and commands."""

import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD_INPUTS = [
    *("CMakeLists.txt", "pyproject.toml", "README.md"),
    *("proto", "src", "standins", "tests/extensions", "tools"),
]

NEWEST = ["grpcio", "grpcio-tools", "protobuf"]
# The lower bounds in pyproject.toml.
OLDEST = ["grpcio==1.64.3", "grpcio-tools==1.64.3", "protobuf==5.26.1"]
TEST_TOOLS = ["pytest", "greenlet"]


def run(*command, env=None):
    status = subprocess.run([str(word) for word in command], cwd=ROOT, env=env, check=False).returncode
    if status:
        sys.exit(status)


def output_of(*command, env=None):
    command = [str(word) for word in command]
    return subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout.strip()


def find_interpreter():
    probe = (
        "import sys; assert (sys.implementation.name, sys.version_info[:2]) == ('cpython', (3, 12));"
        "print(sys.executable)"
    )
    for command in [sys.executable], ["python3.12"], ["py", "-3.12"]:
        try:
            # The variable lets pyenv's shim answer for a version that is installed but not selected.
            return output_of(*command, "-Ic", probe, env={**os.environ, "PYENV_VERSION": "3.12"})
        except (OSError, subprocess.CalledProcessError):
            continue
    sys.exit("This project needs CPython 3.12 with its headers, and none was found.")


def files_under(*names, suffixes=None):
    paths = [path for name in names for path in [ROOT / name, *(ROOT / name).rglob("*")]]
    files = [path for path in paths if path.is_file() and "__pycache__" not in path.parts]
    return sorted(path for path in files if suffixes is None or path.suffix in suffixes)


def inputs_digest():
    """Changes whenever a file that goes into the build does."""
    digest = hashlib.sha256()
    for path in files_under(*BUILD_INPUTS):
        digest.update(os.fsencode(path) + path.read_bytes())
    return digest.hexdigest()


def compile_standins(python, target):
    """Compiles the neighbouring packages afresh into `target`, with the protoc of `python`."""
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir()
    protos = [path.relative_to(ROOT) for path in files_under("standins", suffixes={".proto"})]
    run(python, "-m", "grpc_tools.protoc", "-Istandins", f"--python_out={target}", *protos)
