"""Compares the extension with the same API as ordinary generated modules, in alternating fresh processes.

The import is also compared with its floor: protobuf's own work for the same 19 files, the import protocol for
43 empty modules from a trivial finder, and loading the extension file. With --instructions, callgrind also
counts the instructions of each side's import, of the floor, and of making a stub, registering a servicer and
a one-shot call.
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
from itertools import repeat, starmap
from pathlib import Path

from google.protobuf import descriptor_pb2, descriptor_pool
from google.protobuf.internal import builder

import baseline

SIDES = ["extension", "baseline", "floor"]
# Callgrind counts only inside this function of the interpreter, which nothing but `measured` calls here.
COUNTED_FUNCTION = "starmap_next"
# How often each small piece of work runs in one timed or counted stretch; "nothing" is only counted.
REPEATS = {"nothing": 10000, "making a stub": 500, "registering a servicer": 500, "one-shot call": 10000}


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


def measured(work, times: int = 1) -> float:
    """Runs `work` where callgrind counts, `times` times, and answers the time that took in milliseconds."""
    start = time.perf_counter()
    deque(starmap(work, repeat((), times)), maxlen=0)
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


def import_floor(names: list[str], baseline_dir: Path):
    """The work that no import of these modules can avoid."""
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

    return work


def importing(side: str, baseline_dir: Path):
    """Imports what every side has imported before its work, and answers that side's import, ready to run."""
    for name in ["grpc", "grpc._utilities", "grpc.experimental", "google.protobuf.duration_pb2"]:
        importlib.import_module(name)
    if side == "baseline":
        sys.path.insert(0, str(baseline_dir))
    for name in module_names(baseline.ROOT / "standins", "*.proto"):
        importlib.import_module(f"{name}_pb2")

    names = ["accounting"] * (side != "baseline") + module_names(baseline_dir, "*.py")
    if side == "floor":
        return import_floor(names, baseline_dir)

    def work():
        for name in names:
            __import__(name)

    return work


def service_parts():
    """The service module, a servicer that answers getCompanyBalance, and a request for it."""
    from v2.accounting import accounting_endpoints_pb2_grpc as service
    from v2.accounting.company.balance import get_pb2

    class Servicer(service.AccountingServiceServicer):
        def getCompanyBalance(self, request, context):
            return get_pb2.GetCompanyBalanceResponse()

    return service, Servicer(), get_pb2.GetCompanyBalanceRequest()


def small_pieces(service, servicer, request) -> dict:
    """Making a stub, registering a servicer and a one-shot call, on a channel and a server that do nothing,
    with grpc's handlers and its one-shot call made idle for the rest of the process."""
    import grpc

    grpc.unary_unary_rpc_method_handler = grpc.method_handlers_generic_handler = idle_handler
    grpc.experimental.unary_unary = idle_call
    idle = Idle()

    # Each drops what it made before it returns, so that freeing that is part of the work too.
    def making_a_stub():
        service.AccountingServiceStub(idle)

    def registering_a_servicer():
        service.add_AccountingServiceServicer_to_server(servicer, idle)

    def one_shot_call():
        service.AccountingService.getCompanyBalance(request, "target")

    return {
        "making a stub": making_a_stub,
        "registering a servicer": registering_a_servicer,
        "one-shot call": one_shot_call,
    }


def measure(side: str, baseline_dir: Path) -> dict[str, float]:
    """One process's timed figures."""
    figures = {"import (ms)": measured(importing(side, baseline_dir))}
    if side == "floor":
        return figures
    figures["resident memory (KiB)"] = resident_kib()

    import grpc

    service, servicer, request = service_parts()
    server = grpc.server(ThreadPoolExecutor(1))
    service.add_AccountingServiceServicer_to_server(servicer, server)
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        stub = service.AccountingServiceStub(channel)
        figures["call over loopback (us)"] = microseconds(lambda: stub.getCompanyBalance(request), 20)
    server.stop(None).wait()

    for name, piece in small_pieces(service, servicer, request).items():
        figures[f"{name} (us)"] = microseconds(piece, REPEATS[name])
    return figures


def run_counted(side: str, baseline_dir: Path, work: str) -> None:
    """Runs one side's `work` where callgrind counts: its import, or a small piece of work after it."""
    if work == "import":
        measured(importing(side, baseline_dir))
        return
    importing(side, baseline_dir)()
    piece = {"nothing": lambda: None, **small_pieces(*service_parts())}[work]
    for _ in range(3):  # Every cache filled, every first use behind.
        piece()
    measured(piece, REPEATS[work])


def count_instructions(side: str, directory: str, work: str) -> int:
    """The instructions of one side's `work`, counted by callgrind in a process of its own."""
    with tempfile.TemporaryDirectory() as scratch:
        output = Path(scratch, "callgrind.out")
        callgrind = [
            *("valgrind", "--tool=callgrind", "--collect-atstart=no", f"--toggle-collect={COUNTED_FUNCTION}"),
            f"--callgrind-out-file={output}",
        ]
        child = [*callgrind, sys.executable, __file__, "--count", side, directory, work]
        subprocess.run(child, check=True, capture_output=True, env={**os.environ, "PYTHONHASHSEED": "0"})
        totals = [line for line in output.read_text().splitlines() if line.startswith("totals:")]
        count = int(totals[0].split()[1]) if totals else 0
    if not count:
        sys.exit(f"callgrind counted nothing in {COUNTED_FUNCTION}: this interpreter has no symbols for it")
    return count


def instructions(directory: str) -> dict[str, tuple[float, float]]:
    """Each counted piece of work's instructions, the extension's and the baseline's."""
    jobs = [(side, "import") for side in SIDES] + [(side, work) for side in SIDES[:2] for work in REPEATS]
    with ThreadPoolExecutor() as pool:
        totals = dict(zip(jobs, pool.map(lambda job: count_instructions(job[0], directory, job[1]), jobs)))

    # An import is counted whole, with nothing subtracted: the loop's one step around it is lost in millions.
    # A small piece is counted per run, less one run of "nothing", which is the loop's step and an empty call.
    def per_run(side, work):
        return totals[side, work] / REPEATS[work] - totals[side, "nothing"] / REPEATS["nothing"]

    figures = {
        "import": (totals["extension", "import"], totals["baseline", "import"]),
        "  its floor": (totals["floor", "import"], totals["baseline", "import"]),
    }
    pieces = [work for work in REPEATS if work != "nothing"]
    return figures | {work: (per_run("extension", work), per_run("baseline", work)) for work in pieces}


def heading(title: str) -> None:
    print(f"{title:30}{'extension':>12}{'baseline':>12}{'ratio':>8}")


def row(work: str, ours: float, theirs: float, digits: int) -> None:
    print(f"{work:30}{ours:12.{digits}f}{theirs:12.{digits}f}{ours / theirs:8.2f}")


def compare(rounds: int, counted: bool) -> None:
    samples = {side: [] for side in SIDES}
    with tempfile.TemporaryDirectory() as directory:
        baseline.generate(Path(directory))
        for _ in range(rounds):
            for side, figures in samples.items():
                child = [sys.executable, __file__, "--measure", side, directory]
                figures.append(json.loads(subprocess.check_output(child)))
        counts = instructions(directory) if counted else {}

    heading(f"median of {rounds} processes")
    for work in samples["baseline"][0]:
        ours, theirs = (statistics.median(sample[work] for sample in samples[side]) for side in SIDES[:2])
        row(work, ours, theirs, 2)
        if work in samples["floor"][0]:
            row("  its floor", statistics.median(sample[work] for sample in samples["floor"]), theirs, 2)
    if counts:
        heading("instructions, one run")
        for work, (ours, theirs) in counts.items():
            row(work, ours, theirs, 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument(
        "--instructions", action="store_true", help="count the work's instructions with callgrind too"
    )
    parser.add_argument("--measure", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--count", nargs=3, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.measure:
        print(json.dumps(measure(options.measure[0], Path(options.measure[1]))))
    elif options.count:
        run_counted(options.count[0], Path(options.count[1]), options.count[2])
    else:
        if options.instructions and not shutil.which("valgrind"):
            sys.exit("--instructions needs valgrind")
        compare(options.rounds, options.instructions)
