"""Counts the instructions that making a stub, registering a servicer and a one-shot call take, under
callgrind, in the extension and in the same API as ordinary generated modules."""

import argparse
import functools
import importlib
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from benchmark import Idle, idle_call, idle_handler, module_names

import baseline

# How often each piece of work runs in the counted stretch.
REPEATS = {"nothing": 2000, "making a stub": 200, "registering a servicer": 200, "one-shot call": 2000}


def work(side: str, directory: Path, name: str):
    """The piece of work `name`, ready to run, with the modules of `side` imported."""
    for module in ["grpc", "grpc._utilities", "grpc.experimental", "google.protobuf.duration_pb2"]:
        importlib.import_module(module)
    if side == "baseline":
        sys.path.insert(0, str(directory))
    else:
        importlib.import_module("accounting")
    for module in module_names(baseline.ROOT / "standins", "*.proto"):
        importlib.import_module(f"{module}_pb2")

    import grpc

    from v2.accounting import accounting_endpoints_pb2_grpc as service
    from v2.accounting.company.balance import get_pb2

    grpc.unary_unary_rpc_method_handler = grpc.method_handlers_generic_handler = idle_handler
    grpc.experimental.unary_unary = idle_call
    idle, servicer, request = Idle(), service.AccountingServiceServicer(), get_pb2.GetCompanyBalanceRequest()
    return {
        "nothing": lambda: None,
        "making a stub": lambda: service.AccountingServiceStub(idle),
        "registering a servicer": lambda: service.add_AccountingServiceServicer_to_server(servicer, idle),
        "one-shot call": lambda: service.AccountingService.getCompanyBalance(request, "target"),
    }[name]


def run_counted(action, repeats: int) -> None:
    """Runs `action` inside `functools.reduce`, the only stretch that callgrind counts."""
    for _ in range(3):  # Every cache filled, every first use behind.
        action()
    functools.reduce(lambda _, __: action(), range(repeats), None)


def count(side: str, directory: Path, name: str) -> int:
    with tempfile.TemporaryDirectory() as output:
        out_file = Path(output) / "callgrind.out"
        command = [
            "valgrind",
            "--tool=callgrind",
            "--collect-atstart=no",
            "--toggle-collect=functools_reduce",
            f"--callgrind-out-file={out_file}",
            sys.executable,
            __file__,
            "--run",
            side,
            str(directory),
            name,
        ]
        env = {**os.environ, "PYTHONHASHSEED": "0"}
        subprocess.run(command, env=env, check=True, capture_output=True)
        return int(re.search(r"^summary: (\d+)", out_file.read_text(), re.MULTILINE)[1])


def compare() -> None:
    with tempfile.TemporaryDirectory() as directory:
        baseline.generate(Path(directory))
        jobs = [(side, name) for side in ("extension", "baseline") for name in REPEATS]
        with ThreadPoolExecutor(3) as pool:
            totals = dict(zip(jobs, pool.map(lambda job: count(job[0], Path(directory), job[1]), jobs)))

    print(f"{'instructions per run':30}{'extension':>12}{'baseline':>12}{'ratio':>8}")
    for name in list(REPEATS)[1:]:
        ours, theirs = (
            (totals[side, name] / REPEATS[name]) - (totals[side, "nothing"] / REPEATS["nothing"])
            for side in ("extension", "baseline")
        )
        print(f"{name:30}{ours:12.0f}{theirs:12.0f}{ours / theirs:8.2f}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--run", nargs=3, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.run:
        side, directory, name = options.run
        run_counted(work(side, Path(directory), name), REPEATS[name])
    else:
        compare()
