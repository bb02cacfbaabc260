"""Cross-compiles the Win32 side of the platform layer and runs its checks under Wine."""

import os
import platform
import shutil
import subprocess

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
