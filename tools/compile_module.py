"""Compiles a module's source as the interpreter would at run time, and writes its marshalled code as C++.

usage: compile_module.py SOURCE FILE_NAME VARIABLE OUTPUT

The code is compiled at each optimization level with `FILE_NAME` as its file name and no inherited future
flags; VARIABLE becomes a `runtime::MarshalledCode` of the three. The marshal format and the bytecode are
fixed within a minor release of CPython, which the extension is built for.
"""

import marshal
import sys
from pathlib import Path

OPTIMIZATION_LEVELS = (0, 1, 2)
TARGET = (3, 12)


def byte_string(data: bytes) -> str:
    rows = [data[start : start + 24] for start in range(0, len(data), 24)]
    return "\n        ".join('"' + "".join(f"\\x{byte:02x}" for byte in row) + '"' for row in rows)


def main(source: Path, file_name: str, variable: str, output: Path) -> None:
    if sys.version_info[:2] != TARGET:
        sys.exit(f"error: the code must be compiled by CPython {'.'.join(map(str, TARGET))}, which runs it")
    text = source.read_text(encoding="utf-8")
    levels = []
    for level in OPTIMIZATION_LEVELS:
        data = marshal.dumps(compile(text, file_name, "exec", dont_inherit=True, optimize=level))
        levels.append(f"    std::string_view{{\n        {byte_string(data)},\n        {len(data)}}},\n")
    output.write_text(
        f"// Generated from {source.name} by tools/compile_module.py. Do not edit.\n"
        '#include "runtime/replacements.h"\n\n'
        f"constinit const runtime::MarshalledCode {variable} = {{{{\n{''.join(levels)}}}}};\n",
        encoding="ascii",
    )


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(Path(sys.argv[1]), sys.argv[2], sys.argv[3], Path(sys.argv[4]))
