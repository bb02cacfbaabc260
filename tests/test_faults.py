"""Known ways for an extension with its own frames to crash or leak. Each runs in a child process."""

import contextlib
import cProfile
import ctypes
import gc
import importlib
import inspect
import itertools
import os
import pstats
import signal
import struct
import subprocess
import sys
import threading
import traceback
import types
import weakref

import pytest

from api import METHODS, SERVICE
from support import BALANCE_MODULE, MODULES, SANITIZED, SERVICE_MODULE, fresh, load, raiser, run_script


def through_our_frame(callback, request=None):
    """Calls `callback()` from inside a servicer method."""
    context = types.SimpleNamespace(set_code=lambda code: callback(), set_details=len)
    with contextlib.suppress(NotImplementedError):
        load(SERVICE_MODULE).AccountingServiceServicer().getCompanyBalance(request, context)


def test_exit_while_daemon_threads_are_inside_our_bodies():
    result = run_script(f"""
        import os, sys, threading, time, types
        import accounting, grpc.experimental, google.protobuf.symbol_database
        import {SERVICE_MODULE} as service

        arrived = threading.Barrier(6)
        def linger(*arguments, **keywords):
            arrived.wait()
            while True:
                time.sleep(0.001)

        class Lingers:
            __del__ = linger

        class Refuses(service.AccountingServiceStub):
            __setattr__ = None

        grpc.experimental.unary_unary = google.protobuf.symbol_database.Default = linger
        channel = types.SimpleNamespace(unary_unary=lambda *a, **k: Lingers())
        context = types.SimpleNamespace(set_code=linger)
        leaves_a_finalizer = types.SimpleNamespace(set_code=lambda code: Lingers())
        for action, *arguments in [
            (service.AccountingService.createDealer, 1, 2),
            (service.AccountingServiceServicer().createDealer, 1, context),
            (__import__, "v2.accounting.accounting_endpoints_pb2"),
            # In a finalizer that our code sets off: on its way, and on its way out with an exception.
            (service.AccountingServiceServicer().createDealer, 1, leaves_a_finalizer),
            (Refuses, channel),
        ]:
            threading.Thread(target=action, args=arguments, daemon=True).start()
        arrived.wait()

        class SlowExit:
            def __del__(self, clock=time.monotonic, write=os.write):
                # Long enough for each thread to wake up and be ended. Not by sleeping: on Windows that fails
                # this late in the exit.
                deadline = clock() + 0.5
                while clock() < deadline:
                    pass
                write(1, b"finalized")
        sys.modules["slow_exit"] = SlowExit()
    """)
    assert (result.returncode, result.stdout) == (0, "finalized"), result.stderr


@fresh
def test_threads_call_and_import_while_another_walks_their_stacks():
    load("accounting")
    sys.setswitchinterval(1e-5)
    failures, seen = [], threading.Event()
    threading.excepthook = failures.append

    def work(name):
        load(SERVICE_MODULE)
        for _ in range(50):
            importlib.reload(load(name))
            through_our_frame(lambda: seen.wait(30))

    threads = [threading.Thread(target=work, args=[name]) for name in MODULES[-8:]]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        for top in sys._current_frames().values():
            for frame, line in traceback.walk_stack(top):
                if type(frame).__name__ == "compiled_frame" and "context" in frame.f_locals and line == 212:
                    seen.set()
    assert seen.is_set() and not failures


@pytest.mark.skipif(SANITIZED, reason="greenlet does not tell the address sanitizer when it switches stacks")
@fresh
def test_greenlets_switch_inside_calls():
    from greenlet import getcurrent, greenlet

    main = getcurrent()
    load(SERVICE_MODULE)

    def suspend():
        for _ in range(3):
            main.switch()
            assert [frame.f_code.co_name for frame, _ in traceback.walk_stack(sys._getframe())][2:4] == [
                "getCompanyBalance",
                "through_our_frame",
            ]

    workers = [greenlet(lambda n=n: through_our_frame(suspend, request=n)) for n in range(3)]
    for _ in range(3):
        for number, worker in enumerate(workers):
            through_our_frame(worker.switch)
            gc.collect()
            ours = worker.gr_frame.f_back.f_back
            assert (ours.f_lineno, ours.f_locals["request"]) == (212, number)
            assert ours.f_back.f_code.co_name == "through_our_frame"
    workers[0].switch()
    workers[1].throw()
    assert workers[0].dead and workers[1].dead  # The third is still suspended at exit.


@fresh
def test_meddling_with_a_frame():
    kept, request = [], object()

    def meddle():
        frame = sys._getframe(2)
        kept.append(frame)
        pytest.raises(RuntimeError, frame.clear)
        frame.f_trace = print
        frame.f_locals.update(request=None, extra=frame)
        gc.collect()
        assert frame.f_locals["request"] is request
        frame.f_locals["request"] = 5  # As a debugger assigns to a variable.
        ctypes.pythonapi.PyFrame_LocalsToFast(ctypes.py_object(frame), 0)

    def tracer(frame, event, argument):
        traceback.extract_stack(frame)
        return tracer

    load(SERVICE_MODULE)
    sys.settrace(tracer)
    with cProfile.Profile() as profile:
        through_our_frame(meddle, request)
    sys.settrace(None)
    assert "meddle" in pstats.Stats(profile).get_stats_profile().func_profiles

    through_our_frame(int, request="another call")
    [frame] = kept
    assert (frame.f_locals["request"], frame.f_lineno) == (5, 214)
    assert frame.f_back.f_code is through_our_frame.__code__
    frame.clear()
    assert "request" not in frame.f_locals and "getCompanyBalance" in repr(frame)


class RefusingMembers(dict):
    def __setitem__(self, name, value):
        if name == "found":
            raise OSError
        super().__setitem__(name, value)


@pytest.mark.parametrize(
    "body, caller",
    [
        ("stub", "<lambda>"),
        ("servicer", "<lambda>"),
        ("registration", "<lambda>"),
        ("one-shot", "<lambda>"),
        ("module", "_exec"),
        ("class", "<module>"),
    ],
)
@fresh
def test_a_frame_that_outlives_its_call_keeps_its_callers(body, caller):
    import google.protobuf.symbol_database
    import grpc.experimental
    import probe

    class Meta(type):
        pass

    class Base(metaclass=Meta):
        pass

    Meta.__prepare__ = classmethod(lambda *_: RefusingMembers())
    service = load(SERVICE_MODULE)
    grpc.experimental.unary_unary = google.protobuf.symbol_database.Default = raiser(OSError())
    fail = {
        "stub": lambda: service.AccountingServiceStub(None),
        "servicer": lambda: service.AccountingServiceServicer().getCompanyBalance(None, None),
        "registration": lambda: service.add_AccountingServiceServicer_to_server(None, None),
        "one-shot": lambda: service.AccountingService.getCompanyBalance(None, None),
        "module": lambda: importlib.reload(load(BALANCE_MODULE)),
        "class": lambda: probe.make_class((Base,)),
    }[body]
    with pytest.raises((AttributeError, OSError)) as caught:
        fail()

    entries = traceback.walk_tb(caught.tb)
    ours = [frame for frame, _ in entries if type(frame).__name__ == "compiled_frame"][-1]
    outer = [info.frame for info in inspect.getouterframes(ours)]
    here = sys._getframe()
    assert outer[1].f_code.co_name == caller
    assert outer[outer.index(here) - 1].f_code is fail.__code__
    assert outer[outer.index(here) :] == [info.frame for info in inspect.getouterframes(here)]


def attempt_jump(frame, line):
    """What setting `f_lineno` to `line` raises; None deletes it."""
    try:
        if line is None:
            del frame.f_lineno
        else:
            frame.f_lineno = line
    except (AttributeError, ValueError) as error:
        return type(error), str(error)


@fresh
def test_our_frames_refuse_to_jump():
    kept, attempts = [], []
    through_our_frame(lambda: kept.append(sys._getframe(2)))
    for line in "214", 214, None:
        assert attempt_jump(kept[0], line) == attempt_jump(sys._getframe(), line)

    class Channel:
        def unary_unary(self, path, **keywords):
            return path

    def tracer(frame, event, argument):
        if event == "line" and frame.f_code is Channel.unary_unary.__code__:
            ours = frame.f_back
            line = ours.f_lineno
            attempts.append((attempt_jump(ours, line + 5), ours.f_lineno - line))
        return tracer

    sys.settrace(tracer)
    stub = load(SERVICE_MODULE).AccountingServiceStub(Channel())
    sys.settrace(None)
    assert attempts == [((ValueError, "can't jump during a call"), 0)] * len(METHODS)
    assert [*vars(stub).values()] == [f"/{SERVICE}/{name}" for name in METHODS]


@fresh
def test_a_long_chain_of_kept_frames_is_released():
    latest = [None]
    for _ in range(200_000):
        through_our_frame(lambda: latest.append(sys._getframe(2)), request=latest.pop())
    latest.clear()


@fresh
def test_cycles_through_frames_and_functions_are_collected():
    class Node:
        pass

    request, attribute = Node(), Node()
    through_our_frame(lambda request=request: setattr(request, "frame", sys._getframe(2)), request)
    servicer = load(SERVICE_MODULE).AccountingServiceServicer()
    servicer.method = servicer.createDealer
    attribute.function = servicer.createDealer.__func__
    attribute.function.attribute = attribute

    references = [weakref.ref(node) for node in (request, servicer, attribute)]
    del request, servicer, attribute
    importlib.reload(load(SERVICE_MODULE))
    gc.collect()
    assert [reference() for reference in references] == [None] * 3


@fresh
def test_an_interrupt_at_any_call_of_an_import_fails_that_import_alone():
    """A Ctrl-C is raised where Python code is called: here at each such call of an import in turn."""
    load("accounting")
    calls = 0

    def interrupt_at(point):
        def tracer(frame, event, argument):
            nonlocal calls
            calls += event == "call"
            if calls == point:
                raise KeyboardInterrupt

        return tracer

    for point in itertools.count(1):
        for name in [name for name in sys.modules if name.startswith("v2.accounting")]:
            del sys.modules[name]
        calls = 0
        sys.settrace(interrupt_at(point))
        try:
            importlib.import_module(SERVICE_MODULE)
        except KeyboardInterrupt:
            pass
        finally:
            sys.settrace(None)
        specs = {name: getattr(module, "__spec__", None) for name, module in sys.modules.items()}
        assert [name for name, spec in specs.items() if getattr(spec, "_initializing", False)] == [], point
        if calls < point:
            break
    assert point > len(MODULES)  # Every body calls into Python.
    assert importlib.import_module(SERVICE_MODULE).AccountingServiceStub(Idle()).getCompanyBalance


@fresh
def test_modules_that_cannot_be_set_up_fail_with_their_own_error():
    class SpecRaises(types.ModuleType):
        @property
        def __spec__(self):
            raise LookupError("no spec")

    def path_of_5():
        module = types.ModuleType(BALANCE_MODULE)
        module.__path__ = 5
        return module

    # Called directly, as on a module made from a spec, the loader gives back what `sys.modules` held.
    finder, accounting = type(load("accounting").__loader__), sys.modules["accounting"]
    for module, error in (path_of_5(), TypeError), (SpecRaises(BALANCE_MODULE), LookupError):
        pytest.raises(error, finder.exec_module, module)
        assert BALANCE_MODULE not in sys.modules
    pytest.raises(LookupError, finder.exec_module, SpecRaises("accounting"))
    assert sys.modules["accounting"] is accounting

    balance = load(BALANCE_MODULE)
    assert balance.GetCompanyBalanceRequest().ByteSize() == 0
    pytest.raises(TypeError, finder.exec_module, path_of_5())
    assert sys.modules[BALANCE_MODULE] is balance


class Idle:
    """Stands for a channel, a server and a context."""

    def unary_unary(self, *arguments, **keywords):
        return object()

    add_generic_rpc_handlers = add_registered_method_handlers = set_code = set_details = unary_unary


def use_the_service(service, idle):
    service.AccountingServiceStub(idle)
    service.add_AccountingServiceServicer_to_server(service.AccountingServiceServicer(), idle)
    for failing in (
        lambda: service.AccountingServiceServicer().createDealer(idle, idle),
        lambda: service.AccountingServiceServicer().createDealer(idle, unknown=idle),
        lambda: service.AccountingService.createDealer(idle, idle, timeout=idle),
        lambda: service.add_AccountingServiceServicer_to_server(service.AccountingServiceServicer(), None),
    ):
        with contextlib.suppress(NotImplementedError, TypeError, OSError, AttributeError):
            failing()


@fresh
def test_repeated_use_leaks_nothing():
    import grpc.experimental

    service, idle, package = load(SERVICE_MODULE), Idle(), load("v2.accounting")
    grpc.experimental.unary_unary = raiser(OSError)
    watched = [
        idle,
        service,
        vars(service),
        grpc,
        load(BALANCE_MODULE),
        service.AccountingServiceStub.__init__.__code__,
    ]

    def usage_after(rounds):
        for _ in range(rounds):
            for name in "accounting", "v2.accounting", BALANCE_MODULE, SERVICE_MODULE:
                importlib.reload(sys.modules[name])
            use_the_service(service, idle)
            package.__loader__.find_spec("v2.accounting.nothing")
            assert (package.__loader__.get_resource_reader("accounting").files() / "a.b").suffixes
        gc.collect()
        sys._clear_type_cache()
        return sys.getallocatedblocks(), [sys.getrefcount(entry) for entry in watched]

    blocks, counts = usage_after(200)
    later_blocks, later_counts = usage_after(2000)
    assert later_counts == counts and later_blocks - blocks < 200


# Where CPython 3.12.1 itself crashes when an allocation fails: anywhere in its compiler, and in
# dictiter_new, which drops an iterator that the collector does not track yet.
INTERPRETER_FAULTS = {"_PyAST_Compile", "dictiter_new"}
INTERPRETER_CRASH, STATED_ABORT = "a crash in a known fault of the interpreter", "an abort of ours"


def functions_at(offset, path):
    """The function at an offset of a loaded file, and those inlined there, innermost first."""
    lines = subprocess.run(
        ["addr2line", "-f", "-i", "-e", path, hex(offset)], capture_output=True, text=True, check=False
    ).stdout.splitlines()
    return lines[::2]


def outcome(status, report):
    """Names a crash that is allowed, from its stack: one "offset file" line a frame, innermost first. An
    abort is stated when our code called abort() itself. Any other crash is the interpreter's when its own
    frames, out to the first of ours, pass through one of its known faults."""
    ours = os.path.realpath(importlib.util.find_spec("accounting").origin)
    before_ours = []
    for depth, frame in enumerate(report.splitlines()):
        offset, _, path = frame.partition(" ")
        if path and os.path.realpath(path) == ours:
            called = before_ours[-1] if before_ours else []
            # glibc's abort, under the name that its symbols give it.
            if status == -signal.SIGABRT and called[-1:] in (["abort"], ["__GI_abort"]):
                return STATED_ABORT
            break
        # Past the innermost frame, each address is where a call returns to.
        before_ours.append(functions_at(int(offset, 16) - (depth > 0), path) if path else [])
    passed = {function for functions in before_ours for function in functions}
    if status in (-signal.SIGSEGV, -signal.SIGBUS) and passed & INTERPRETER_FAULTS:
        return INTERPRETER_CRASH
    return status


def run_forked(action, *arguments):
    """Runs `action(*arguments)` in a forked child whose error output goes nowhere. Answers the child's exit
    status (10 when `action` raised) and what `action` answered or, after a crash, the crash's stack."""
    import crash_report

    reading, writing = os.pipe()
    if (child := os.fork()) == 0:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
        crash_report.install(writing)
        status = 10
        try:
            os.write(writing, str(action(*arguments)).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(writing)
    status = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
    with open(reading) as stream:
        return status, stream.read()


def without_memory_at(point, action):
    """`action()` with the allocation numbered `point` failing, and only that one."""
    import _testcapi

    _testcapi.set_nomemory(point, point + 1)
    try:
        return action()
    finally:
        _testcapi.remove_mem_hooks()


def outcomes_without_memory(action):
    """Runs `action` in a forked child for each allocation in it, with that one failing. Answers the exit
    statuses, each allowed crash named by `outcome`."""
    outcomes, quiet_run = set(), 0
    for point in range(100_000):
        status, report = run_forked(without_memory_at, point, action)
        named = outcome(status, report) if status < 0 else status
        if status < 0 and named == status:  # A crash that no rule allows.
            print(point, status, report, file=sys.stderr)
        outcomes.add(named)
        quiet_run = quiet_run + 1 if status == 0 else 0
        if quiet_run == 200:
            return outcomes


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("stage", ["modules", "calls"])
@fresh
def test_allocation_failures_end_in_an_exception_or_a_stated_exit(stage):
    import grpc.experimental

    grpc.experimental.unary_unary = raiser(OSError)
    if stage == "modules":
        load("v2.accounting.accounting_endpoints_pb2")
        statuses = outcomes_without_memory(lambda: load(SERVICE_MODULE))
    else:
        service = load(SERVICE_MODULE)
        statuses = outcomes_without_memory(lambda: use_the_service(service, Idle()))
    assert {0, 10} <= statuses <= {0, 1, 10, INTERPRETER_CRASH, STATED_ABORT}, statuses


def import_twice(point):
    """Imports the extension with the allocation `point` failing, then again. Answers how the first import
    ended, or else what the second one left wrong."""
    hooks, wrapper = len(sys.path_hooks), types._GeneratorWrapper

    async def coroutine():
        pass

    try:
        without_memory_at(point, lambda: importlib.import_module("accounting"))
        first = "imported"
    except BaseException as error:
        first = ": ".join([type(error).__name__, *filter(None, [str(error)])])
    try:
        assert load("v2.accounting").__compiled__ is sys.modules["accounting"].__compiled__
        [finder] = [finder for finder in sys.meta_path if repr(finder) == "<vesk_module_loader>"]
        assert sys.path_hooks[hooks:] == [finder.sys_path_hook]
        # Each replacement is in place once: one put in twice would hand these objects to itself.
        assert types._GeneratorWrapper.__bases__ == (wrapper,)
        assert inspect._get_code_position.__globals__["previous_get_code_position"].__module__ == "inspect"
        assert inspect.getgeneratorstate(x for x in ()) == inspect.GEN_CREATED
        assert types.coroutine(coroutine) is coroutine and sys._getframemodulename() == __name__
    except BaseException:
        return f"after {first}: {traceback.format_exc()}"
    return first


class FindsNothing:
    @staticmethod
    def find_spec(*arguments):
        return None


# How the interpreter itself reports some failed allocations: a lock of the import system that it cannot
# make, and an exception that it drops when it cannot make the frame object of a caller (3.12.1's
# take_ownership) and then finds missing.
INTERPRETER_REPORTS = {"RuntimeError: can't allocate lock", "SystemError: error return without exception set"}


@pytest.mark.skipif(
    not hasattr(os, "fork"), reason="needs fork, and the Windows interpreter has no _testcapi"
)
@fresh
def test_a_start_up_without_memory_fails_with_that_error_and_the_next_import_completes_it():
    for runtime in "grpc", "google.protobuf.descriptor_pool":  # As a program that uses the extension would.
        importlib.import_module(runtime)
    # The interpreter's own finders alone: it crashes later when it cannot make a function in code that is not
    # immortal, as in a finder written in Python such as the shim that older setuptools adds.
    own = [finder for finder in sys.meta_path if finder.__module__.startswith("_frozen_importlib")]
    sys.meta_path[:] = own
    # Then full, so that putting ours in must grow it, as when pytest or an editable install adds a finder.
    while (sys.getsizeof(sys.meta_path) - sys.getsizeof([])) // struct.calcsize("P") > len(sys.meta_path):
        sys.meta_path.insert(0, FindsNothing)
    endings, imported_run = {}, 0
    for point in itertools.count():
        status, answer = run_forked(import_twice, point)
        ending = answer if status == 0 else outcome(status, answer) if status < 0 else status
        endings.setdefault(ending, point)
        imported_run = imported_run + 1 if ending == "imported" else 0
        if imported_run == 200:
            break
        assert point < 10_000, endings
    allowed = {"imported", "MemoryError", *INTERPRETER_REPORTS}
    assert "MemoryError" in endings and set(endings) <= allowed, endings
