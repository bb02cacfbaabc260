"""Builds and installs the extension into a virtual environment under build/, and runs something there.

Needs only the standard library, under any Python from 3.9 on; it finds CPython 3.12 by itself.
"""

import argparse
import json
import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import windows
from building import (
    NEWEST,
    OLDEST,
    ROOT,
    TEST_TOOLS,
    compile_standins,
    files_under,
    find_interpreter,
    inputs_digest,
    output_of,
    run,
)

# The oldest build takes the lowest scikit-build-core that pyproject.toml accepts, too.
RUNTIMES = {"default": NEWEST, "oldest": [*OLDEST, "scikit-build-core==0.10.0"], "sanitized": NEWEST}
WINDOWS_RUNTIMES = {"windows": NEWEST, "windows-oldest": OLDEST}
SANITIZER_EXIT = 86
LINT_TOOLS = ["clang-format==23.1.5", "clang-tidy==23.1.7", "ruff==0.17.8"]


class Environment:
    """build/<profile>/ holds venv/, the CMake build, the generated stand-ins and the tests' extensions."""

    def __init__(self, profile):
        self.profile = profile
        self.directory = ROOT / "build" / profile
        self.scripts = self.directory / "venv" / ("Scripts" if os.name == "nt" else "bin")
        self.python = self.scripts / "python"

    def prepare(self):
        stamp, digest = self.directory / "stamp", inputs_digest()
        if stamp.exists() and stamp.read_text() == digest:
            return

        print(f"Building the extension in {self.directory.relative_to(ROOT)} ...", flush=True)
        stamp.unlink(missing_ok=True)
        if not (self.directory / "venv").exists():
            run(find_interpreter(), "-m", "venv", self.directory / "venv")
        self.install("--upgrade", *RUNTIMES[self.profile], *TEST_TOOLS)
        self.install_extension()
        self.generate_standins()
        stamp.write_text(digest)

    def install(self, *arguments, env=None):
        pip = [self.python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check"]
        run(*pip, *arguments, env=env)

    def install_extension(self):
        settings = {
            "build-dir": self.directory / "cmake",
            "cmake.define.ACCOUNTING_FIXTURES": (self.directory / "fixtures").as_posix(),
        }
        if self.profile == "sanitized":
            settings.update({"cmake.define.ACCOUNTING_SANITIZE": "ON", "install.strip": "false"})
        options = [f"--config-settings={name}={value}" for name, value in settings.items()]
        # The build's own environment takes the same versions, so that the build is tested with them too.
        constraints = self.directory / "constraints.txt"
        constraints.write_text("\n".join(RUNTIMES[self.profile]) + "\n")
        env = {**os.environ, "PIP_CONSTRAINT": str(constraints)}
        self.install("--force-reinstall", "--no-deps", *options, ROOT, env=env)

    def generate_standins(self):
        """Compiles the neighbouring packages with this environment's protoc, and puts them on its path."""
        target = self.directory / "standins"
        compile_standins(self.python, target)

        site = Path(output_of(self.python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"))
        (site / "standins.pth").write_text(os.path.relpath(target, site) + "\n")

    def run_python(self, *arguments, dev_mode=False):
        env = dict(os.environ)
        if dev_mode:
            # Unlike -X dev, the variable reaches the child processes that the tests start.
            env["PYTHONDEVMODE"] = "1"
        if self.profile == "sanitized":
            # The sanitizer intercepts C++ throws only if the C++ library is there when it starts.
            compiler = env.get("CXX", "c++")
            libraries = [
                output_of(compiler, f"-print-file-name={name}") for name in ("libasan.so", "libstdc++.so")
            ]
            # A report ends the process with a status of its own, never one that our code states.
            suppressions = ROOT / "tools" / "sanitizer_suppressions.txt"
            options = f"exitcode={SANITIZER_EXIT}:suppressions={suppressions}"
            env.update(
                LD_PRELOAD=":".join(libraries),
                PYTHONMALLOC="malloc",
                ASAN_OPTIONS=f"detect_leaks=0:{options}",
                UBSAN_OPTIONS=options,
            )
        run(self.python, *arguments, env=env)

    def lint(self):
        self.install(*LINT_TOOLS)
        run(self.scripts / "ruff", "check")
        run(self.scripts / "ruff", "format", "--check")
        sources = files_under("src", "tests", suffixes={".c", ".cpp", ".h"})
        run(self.scripts / "clang-format", "--dry-run", "--Werror", *sources)

        # What this platform compiles: the database names each unit, the tests' extensions included.
        database = json.loads((self.directory / "cmake" / "compile_commands.json").read_text())
        compiled = {Path(entry["file"]).resolve() for entry in database}
        units = [path for path in files_under("src", "tests", suffixes={".c", ".cpp"}) if path in compiled]
        tidy = [self.scripts / "clang-tidy", "--quiet", "-p", self.directory / "cmake"]
        with ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda unit: run(*tidy, unit), units))


def main():
    commands = {
        "example": ["examples/client_and_server.py"],
        "test": ["-m", "pytest"],
        "bench": ["bench/benchmark.py"],
    }
    parser = argparse.ArgumentParser(description=__doc__, epilog="Further arguments go to the command.")
    parser.add_argument("command", choices=[*commands, "lint"])
    parser.add_argument(
        "--profile",
        choices=[*RUNTIMES, *WINDOWS_RUNTIMES],
        default="default",
        help="the build and runtimes to use",
    )
    parser.add_argument(
        "--dev", action="store_true", help="run Python in its development mode, as -X dev does"
    )
    options, rest = parser.parse_known_args()

    if options.profile in WINDOWS_RUNTIMES:
        environment = windows.Environment(options.profile, WINDOWS_RUNTIMES[options.profile])
    else:
        environment = Environment(options.profile)
    environment.prepare()
    if options.command == "lint":
        environment.lint()
    else:
        environment.run_python(*commands[options.command], *rest, dev_mode=options.dev)


if __name__ == "__main__":
    main()
