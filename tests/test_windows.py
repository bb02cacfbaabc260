"""The Win32 side: the platform layer cross-compiled and checked under Wine, and the extension's imports."""

import ctypes
import itertools
import os
import platform
import re
import shutil
import subprocess
from importlib.machinery import PathFinder

import pytest

from support import ROOT, TESTS

COMPILER = "x86_64-w64-mingw32-g++-posix"


def require(tool):
    if not shutil.which(tool):
        (pytest.fail if os.environ.get("REQUIRE_WINDOWS_CHECKS") else pytest.skip)(f"{tool} is not installed")


@pytest.mark.skipif(os.name == "nt", reason="on Windows the whole suite runs the Win32 side")
def test_the_win32_platform_layer(tmp_path):
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    env.update(WINEPREFIX=str(tmp_path / "wine"), WINEDEBUG="-all", LC_ALL="C.UTF-8")

    require(COMPILER)
    sources = [TESTS / "platform_checks.cpp", ROOT / "src/platform/windows.cpp"]
    warnings = ["-Wall", "-Wextra", "-Wno-missing-field-initializers", "-Werror"]
    build = [COMPILER, "-std=c++20", *warnings, "-static", "-s", f"-I{ROOT / 'src'}", *sources]
    (tmp_path / "beside").mkdir()
    targets = [
        ["-o", "checks.exe"],
        ["-o", "library.dll", "-shared", "-DLIBRARY"],
        ["-o", "beside/helper.dll", "-shared", "-DLIBRARY"],
        ["-o", "beside/dependent.dll", "-shared", "-DDEPENDENT", "beside/helper.dll"],
    ]
    for target in targets:
        subprocess.run([*build, *target], cwd=tmp_path, env=env, check=True)

    if platform.machine() != "x86_64":
        pytest.skip("compiled, but Wine runs the result only on x86-64")
    require("wine")
    try:
        # A pipe would stay open in Wine's background processes.
        with open(tmp_path / "report", "w+") as report:
            result = subprocess.run(["wine", "checks.exe"], cwd=tmp_path, env=env, stdout=report, timeout=280)
    finally:
        subprocess.run(["wineserver", "--kill"], env=env, check=False)
    lines = (tmp_path / "report").read_text().splitlines()
    assert result.returncode == 0 and lines and all(line.startswith("ok: ") for line in lines), lines


# What of the interpreter's C API takes an object of its C runtime: a FILE*, a file descriptor or its errno.
# The extension's C runtime is mingw's msvcrt, the interpreter's the UCRT, so neither may see the other's.
RUNTIME_OBJECTS = re.compile(
    r"PyRun_\w*(File|Interactive)\w*|PyMarshal_\w+File|PyObject_Print|PyErr_SetFromErrno\w*"
    r"|PyFile_(FromFd|AsFileDescriptor)|Py_FdIsInteractive|PyOS_Readline|_Py_\w*(fopen|read|write|dup)\w*"
)


def imports(library):
    """The functions that a loaded library imports by name, by library, from its tables in memory."""
    base = library._handle

    def word(offset, size=4):
        return int.from_bytes(ctypes.string_at(base + offset, size), "little")

    found = {}
    # The import directory is the second data directory of a PE32+ header.
    descriptor = word(word(0x3C) + 24 + 112 + 8)
    while name := word(descriptor + 12):
        names = found.setdefault(ctypes.string_at(base + name).decode().lower(), set())
        for thunk in itertools.count(word(descriptor), 8):
            entry = word(thunk, 8)
            if not entry:
                break
            if not entry >> 63:  # Else it is imported by ordinal.
                names.add(ctypes.string_at(base + entry + 2).decode())
        descriptor += 20
    return found


@pytest.mark.skipif(os.name != "nt", reason="reads the tables of a library that Windows has loaded")
def test_the_extension_shares_no_c_runtime_object_with_the_interpreter():
    # Asked of the path alone: once imported, the package may be served by the extension's own finder.
    found = imports(ctypes.WinDLL(PathFinder.find_spec("accounting").origin))
    # Neither mingw's C++ runtime nor its threads library: a Windows machine has neither.
    assert found.keys() == {"python312.dll", "kernel32.dll", "msvcrt.dll"}
    assert "PyErr_Occurred" in found["python312.dll"] and "malloc" in found["msvcrt.dll"]
    assert not {name for name in found["python312.dll"] if RUNTIME_OBJECTS.fullmatch(name)}
