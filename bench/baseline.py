"""The same API as ordinary Python modules, for comparison."""

import compileall
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def generate(target: Path) -> None:
    """Writes the packages below `v2`, with warm bytecode caches, into a directory for `sys.path`."""
    protos = [path.relative_to(ROOT) for path in (ROOT / "proto").rglob("*.proto")]
    outputs = [f"--python_out={target}", f"--grpc_python_out={target}"]
    protoc = [sys.executable, "-m", "grpc_tools.protoc", "-Iproto", "-Istandins"]
    subprocess.run([*protoc, *outputs, *protos], cwd=ROOT, check=True, capture_output=True)
    for directory in list((target / "v2").rglob("*")):
        if directory.is_dir():
            (directory / "__init__.py").touch()
    compileall.compile_dir(target, quiet=1)
