"""Compares the extension with the same API as ordinary generated modules, in alternating fresh processes."""

import argparse
import importlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import baseline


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


def measure(side: str, baseline_dir: Path) -> dict[str, float]:
    """One process's figures."""
    for name in ["grpc", "grpc._utilities", "grpc.experimental", "google.protobuf.duration_pb2"]:
        importlib.import_module(name)
    if side == "baseline":
        sys.path.insert(0, str(baseline_dir))
    for name in module_names(baseline.ROOT / "standins", "*.proto"):
        importlib.import_module(f"{name}_pb2")

    names = ["accounting"] * (side == "extension") + module_names(baseline_dir, "*.py")
    start = time.perf_counter()
    for name in names:
        __import__(name)
    figures = {"import (ms)": (time.perf_counter() - start) * 1e3, "resident memory (KiB)": resident_kib()}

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


def compare(rounds: int) -> None:
    samples = {"extension": [], "baseline": []}
    with tempfile.TemporaryDirectory() as directory:
        baseline.generate(Path(directory))
        for _ in range(rounds):
            for side, figures in samples.items():
                child = [sys.executable, __file__, "--measure", side, directory]
                figures.append(json.loads(subprocess.check_output(child)))

    print(f"{f'median of {rounds} processes':30}{'extension':>12}{'baseline':>12}{'ratio':>8}")
    for work in samples["baseline"][0]:
        ours, theirs = (statistics.median(sample[work] for sample in side) for side in samples.values())
        print(f"{work:30}{ours:12.2f}{theirs:12.2f}{ours / theirs:8.2f}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--measure", nargs=2, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.measure:
        print(json.dumps(measure(options.measure[0], Path(options.measure[1]))))
    else:
        compare(options.rounds)
