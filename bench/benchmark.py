"""Compares the extension with the same API as ordinary generated modules, in alternating fresh processes.

The import is also compared with its floor: protobuf's own work for the same 19 files, the import protocol for
43 empty modules from a trivial finder, and loading the extension file. With --instructions, callgrind counts
the instructions of each side's import as well.
"""

import argparse
import ast
import ctypes
import graphlib
import importlib
import importlib.machinery
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from itertools import starmap
from pathlib import Path

from google.protobuf import descriptor_pb2, descriptor_pool
from google.protobuf.internal import builder

import baseline

SIDES = ["extension", "baseline", "floor"]
# Callgrind counts only inside this function of the interpreter, which nothing but `measured` calls here.
COUNTED_FUNCTION = "starmap_next"


def module_names(directory: Path, pattern: str) -> list[str]:
    paths = (path.relative_to(directory).with_suffix("") for path in directory.rglob(pattern))
    return sorted(".".join(path.parts).removesuffix(".__init__") for path in paths)


def resident_kib() -> float:
    statm = Path("/proc/self/statm")
    if not statm.exists():
        return float("nan")
    return int(statm.read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1024


def microseconds(action, number: int) -> float:
    return min(timeit.repeat(action, number=number, repeat=50)) / number * 1e6


class Idle:
    """A channel and a server that do nothing."""

    def unary_unary(
        self, method, request_serializer=None, response_deserializer=None, _registered_method=False
    ):
        pass

    def add_generic_rpc_handlers(self, handlers):
        pass

    def add_registered_method_handlers(self, service, handlers):
        pass


def idle_handler(behaviour, request_deserializer=None, response_serializer=None):
    pass


def idle_call(*arguments, _registered_method=False):
    pass


def measured(work) -> float:
    """Runs `work` once where callgrind counts, and answers its time in milliseconds."""
    start = time.perf_counter()
    deque(starmap(work, [()]), maxlen=0)
    return (time.perf_counter() - start) * 1e3


class EmptyModules:
    """A finder and loader of modules that have nothing in them."""

    def __init__(self, names: list[str]) -> None:
        self.names = set(names)
        self.packages = {name.rpartition(".")[0] for name in names}

    def find_spec(self, name, path=None, target=None):
        if name not in self.names:
            return None
        return importlib.machinery.ModuleSpec(name, self, is_package=name in self.packages)

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        pass


def serialized_files(baseline_dir: Path) -> list[tuple[str, bytes]]:
    """Each schema module's name and the file that it registers, every file after those that it imports."""
    files, order = {}, graphlib.TopologicalSorter()
    for name in module_names(baseline_dir, "*_pb2.py"):
        tree = ast.parse(Path(baseline_dir, *name.split(".")).with_suffix(".py").read_text())
        [data] = [
            node.args[0].value
            for node in ast.walk(tree)
            if isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "AddSerializedFile"
        ]
        file = descriptor_pb2.FileDescriptorProto.FromString(data)
        files[file.name] = name, data
        order.add(file.name, *file.dependency)
    return [files[path] for path in order.static_order() if path in files]


def import_floor(names: list[str], baseline_dir: Path) -> float:
    """The work that no import of these modules can avoid, in milliseconds."""
    extension_file = importlib.util.find_spec("accounting").origin
    files = serialized_files(baseline_dir)

    def work():
        ctypes.CDLL(extension_file)
        sys.meta_path.insert(2, EmptyModules(names))
        for name in names:
            __import__(name)
        pool = descriptor_pool.Default()
        for name, data in files:
            namespace = {}
            descriptor = pool.AddSerializedFile(data)
            builder.BuildMessageAndEnumDescriptors(descriptor, namespace)
            builder.BuildTopDescriptorsAndMessages(descriptor, name, namespace)

    return measured(work)


def measure(side: str, baseline_dir: Path, import_only: bool = False) -> dict[str, float]:
    """One process's figures."""
    for name in ["grpc", "grpc._utilities", "grpc.experimental", "google.protobuf.duration_pb2"]:
        importlib.import_module(name)
    if side == "baseline":
        sys.path.insert(0, str(baseline_dir))
    for name in module_names(baseline.ROOT / "standins", "*.proto"):
        importlib.import_module(f"{name}_pb2")

    names = ["accounting"] * (side != "baseline") + module_names(baseline_dir, "*.py")
    if side == "floor":
        return {"import (ms)": import_floor(names, baseline_dir)}

    def work():
        for name in names:
            __import__(name)

    figures = {"import (ms)": measured(work), "resident memory (KiB)": resident_kib()}
    if import_only:
        return figures

    import grpc

    from v2.accounting import accounting_endpoints_pb2_grpc as service
    from v2.accounting.company.balance import get_pb2

    class Servicer(service.AccountingServiceServicer):
        def getCompanyBalance(self, request, context):
            return get_pb2.GetCompanyBalanceResponse()

    request, servicer, idle = get_pb2.GetCompanyBalanceRequest(), Servicer(), Idle()
    server = grpc.server(ThreadPoolExecutor(1))
    service.add_AccountingServiceServicer_to_server(servicer, server)
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        stub = service.AccountingServiceStub(channel)
        figures["call over loopback (us)"] = microseconds(lambda: stub.getCompanyBalance(request), 20)
    server.stop(None).wait()

    grpc.unary_unary_rpc_method_handler = grpc.method_handlers_generic_handler = idle_handler
    grpc.experimental.unary_unary = idle_call
    register, one_shot = service.add_AccountingServiceServicer_to_server, service.AccountingService
    return figures | {
        "making a stub (us)": microseconds(lambda: service.AccountingServiceStub(idle), 500),
        "registering a servicer (us)": microseconds(lambda: register(servicer, idle), 500),
        "one-shot call (us)": microseconds(lambda: one_shot.getCompanyBalance(request, "target"), 10000),
    }


def count_instructions(side: str, directory: str) -> int:
    """The instructions of one side's import, counted by callgrind."""
    with tempfile.TemporaryDirectory() as scratch:
        output = Path(scratch, "callgrind.out")
        callgrind = [
            *("valgrind", "--tool=callgrind", "--collect-atstart=no", f"--toggle-collect={COUNTED_FUNCTION}"),
            f"--callgrind-out-file={output}",
        ]
        child = [*callgrind, sys.executable, __file__, "--measure", side, directory, "--import-only"]
        subprocess.run(child, check=True, capture_output=True, env={**os.environ, "PYTHONHASHSEED": "0"})
        totals = [line for line in output.read_text().splitlines() if line.startswith("totals:")]
        count = int(totals[0].split()[1]) if totals else 0
    if not count:
        sys.exit(f"callgrind counted nothing in {COUNTED_FUNCTION}: this interpreter has no symbols for it")
    return count


def compare(rounds: int, instructions: bool) -> None:
    samples = {side: [] for side in SIDES}
    with tempfile.TemporaryDirectory() as directory:
        baseline.generate(Path(directory))
        for _ in range(rounds):
            for side, figures in samples.items():
                child = [sys.executable, __file__, "--measure", side, directory]
                figures.append(json.loads(subprocess.check_output(child)))
        counts = {side: count_instructions(side, directory) for side in SIDES} if instructions else {}

    print(f"{f'median of {rounds} processes':30}{'extension':>12}{'baseline':>12}{'ratio':>8}")
    for work in samples["baseline"][0]:
        ours, theirs = (statistics.median(sample[work] for sample in samples[side]) for side in SIDES[:2])
        print(f"{work:30}{ours:12.2f}{theirs:12.2f}{ours / theirs:8.2f}")
        if work in samples["floor"][0]:
            floor = statistics.median(sample[work] for sample in samples["floor"])
            print(f"{'  its floor':30}{floor:12.2f}{theirs:12.2f}{floor / theirs:8.2f}")
    if counts:
        print(f"{'import, instructions':30}{counts['extension']:12}{counts['baseline']:12}", end="")
        print(f"{counts['extension'] / counts['baseline']:8.2f}")
        print(f"{'  its floor':30}{counts['floor']:12}{counts['baseline']:12}", end="")
        print(f"{counts['floor'] / counts['baseline']:8.2f}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument(
        "--instructions", action="store_true", help="count the imports' instructions with callgrind too"
    )
    parser.add_argument("--measure", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--import-only", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.measure:
        print(json.dumps(measure(options.measure[0], Path(options.measure[1]), options.import_only)))
    else:
        if options.instructions and not shutil.which("valgrind"):
            sys.exit("--instructions needs valgrind")
        compare(options.rounds, options.instructions)
