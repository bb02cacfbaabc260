"""What the tests share. Importing this does not import the extension."""

import ctypes
import functools
import importlib
import importlib.util
import marshal
import os
import pickle
import shutil
import signal
import subprocess
import sys
import textwrap
import traceback
from importlib.machinery import EXTENSION_SUFFIXES
from pathlib import Path

from api import SCHEMAS

TESTS = Path(__file__).resolve().parent
ROOT = TESTS.parent
# tools/run.py builds the tests' own extensions next to the virtual environment.
FIXTURES = Path(sys.prefix).parent / "fixtures"
ABORTED = {3, 0xC0000409} if os.name == "nt" else {-signal.SIGABRT}
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

SERVICE_MODULE = "v2.accounting.accounting_endpoints_pb2_grpc"
BALANCE_MODULE = "v2.accounting.company.balance.get_pb2"
PACKAGES = [f"v2.accounting{below}" for below in ("", ".company", ".company.balance", ".company.linkage")]


def module_name(proto_path):
    return proto_path.removesuffix(".proto").replace("/", ".") + "_pb2"


def alias(proto_path):
    return proto_path.removesuffix(".proto").replace("_", "__").replace("/", "_dot_") + "__pb2"


MODULES = sorted(PACKAGES + [module_name(path) + end for path in SCHEMAS for end in ("", "_grpc")])


def python_process(*arguments, env=None, **options):
    path = os.pathsep.join(map(str, [TESTS, FIXTURES]))
    inherited = {name: value for name, value in os.environ.items() if not name.startswith("VESK_")}
    env = {**inherited, "PYTHONPATH": path, **(env or {})}
    return subprocess.Popen([sys.executable, *map(str, arguments)], env=env, text=True, **options)


def run_python(*arguments, env=None):
    with python_process(*arguments, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        try:
            output = child.communicate(timeout=280)
        finally:
            child.kill()
    return subprocess.CompletedProcess(arguments, child.returncode, *output)


def run_script(source, env=None):
    return run_python("-c", textwrap.dedent(source), env=env)


def fresh(test):
    """Runs a test in an interpreter of its own, in which the extension has not been imported yet."""

    @functools.wraps(test)
    def launch(**arguments):
        result = run_script(f"""
            import pickle, {test.__module__} as tests
            tests.{test.__name__}.__wrapped__(**pickle.loads({pickle.dumps(arguments)!r}))
            print("completed")
        """)
        assert (result.returncode, result.stdout[-10:]) == (0, "completed\n"), result.stderr

    return launch


def load(name):
    """Imports a module that the extension serves."""
    importlib.import_module("accounting")
    return importlib.import_module(name)


def relocate(directory, extension="accounting"):
    """Copies an extension that is not imported yet, and makes the copy the one to be found."""
    directory.mkdir(parents=True, exist_ok=True)
    shutil.copy(importlib.util.find_spec(extension).origin, directory)
    sys.path.insert(0, str(directory))


def place_child(directory, name, suffix=EXTENSION_SUFFIXES[-1]):
    """Puts the library of small extension modules into a directory, as the file of the module `name`."""
    directory.mkdir(parents=True, exist_ok=True)
    library = FIXTURES / f"children{EXTENSION_SUFFIXES[-1]}"
    return str(shutil.copy(library, directory / f"{name}{suffix}"))


def compiled_entries(error):
    """The (code name, line) of each traceback entry that belongs to a native body, outermost first."""
    entries = traceback.walk_tb(error.__traceback__)
    return [
        (frame.f_code.co_name, line) for frame, line in entries if type(frame).__name__ == "compiled_frame"
    ]


def raiser(error):
    def fail(*arguments, **keywords):
        raise error

    return fail


class Frozen(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("code", ctypes.c_char_p),
        ("size", ctypes.c_int),
        ("is_package", ctypes.c_int),
        ("get_code", ctypes.c_void_p),
    ]


def freeze(sources):
    """Gives the interpreter a table of frozen modules, as an embedding application does, for good."""
    codes = {name.encode(): marshal.dumps(compile(source, name, "exec")) for name, source in sources.items()}
    entries = [Frozen(name, code, len(code)) for name, code in codes.items()]
    freeze.table = (Frozen * (len(entries) + 1))(*entries)
    ctypes.c_void_p.in_dll(ctypes.pythonapi, "PyImport_FrozenModules").value = ctypes.addressof(freeze.table)
