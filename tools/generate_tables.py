"""Derives the extension's C++ tables from the proto files.

usage: generate_tables.py PROTO_DIR NEIGHBOURS_DIR OUTPUT
"""

import re
import subprocess
import sys
import tempfile
from collections.abc import Iterable, Iterator
from pathlib import Path, PurePosixPath

from google.protobuf.descriptor_pb2 import DescriptorProto, FileDescriptorProto, FileDescriptorSet
from google.protobuf.message import Message

PREAMBLE = """\
// Generated from the proto files by tools/generate_tables.py. Do not edit.
#include "accounting/module_table.h"
#include "accounting/package.h"
#include "loader/module_setup.h"
#include "v2/accounting/schema.h"
#include "v2/accounting/service.h"
#include "v2/accounting/version_guard.h"
"""

# All that the module bodies can register, by kind of descriptor. They would drop anything else in silence.
SUPPORTED = {
    "FileDescriptorProto": {"name", "package", "dependency", "message_type", "service", "options", "syntax"},
    "DescriptorProto": {"name", "field", "nested_type", "oneof_decl", "reserved_range", "reserved_name"},
    "FieldDescriptorProto": {
        *("name", "number", "label", "type", "type_name"),
        *("options", "oneof_index", "proto3_optional", "json_name"),
    },
    "OneofDescriptorProto": {"name"},
    "ServiceDescriptorProto": {"name", "method"},
    "MethodDescriptorProto": {"name", "input_type", "output_type"},
}


class Unsupported(Exception):
    """The proto files hold something that the tables cannot express."""


# Reading the proto files


def compile_protos(proto_dir: Path, neighbours_dir: Path) -> list[FileDescriptorProto]:
    names = sorted(path.relative_to(proto_dir).as_posix() for path in proto_dir.rglob("*.proto"))
    with tempfile.TemporaryDirectory() as scratch:
        output = Path(scratch, "descriptors")
        protoc = [sys.executable, "-m", "grpc_tools.protoc", f"-I{proto_dir}", f"-I{neighbours_dir}"]
        if subprocess.run([*protoc, f"--descriptor_set_out={output}", *names], check=False).returncode:
            sys.exit("error: the proto files do not compile")
        files = sorted(FileDescriptorSet.FromString(output.read_bytes()).file, key=lambda file: file.name)

    for file in files:
        for path in [file.name, *file.dependency]:
            if not re.fullmatch(r"(\w+/)+\w+\.proto", path, re.ASCII):
                raise Unsupported(f"{path}: this path gives no module name inside a package")
        normalize(file, file.name)
    return files


def normalize(descriptor: Message, where: str) -> None:
    """Checks that the tables can express a descriptor, and clears the JSON names that protoc fills in."""
    supported = SUPPORTED[descriptor.DESCRIPTOR.name]
    for field, value in descriptor.ListFields():
        if field.name not in supported:
            raise Unsupported(f"{where}: the tables cannot express {field.name}")
        if field.name == "json_name":
            if value != re.sub(r"_+(.?)", lambda match: match[1].upper(), descriptor.name):
                raise Unsupported(f"{where}: the tables cannot express json_name")
            descriptor.ClearField("json_name")
        elif field.message_type and field.message_type.name in SUPPORTED:
            for child in value:
                normalize(child, f"{where}: {child.name}")


def payloads(data: bytes, start: int, end: int, number: int) -> Iterator[tuple[int, int]]:
    """The byte ranges of the entries of one length-delimited field of the message at data[start:end]."""

    def varint() -> int:
        nonlocal start
        value = shift = 0
        while True:
            byte = data[start]
            start += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while start < end:
        key, value = varint(), varint()
        if key & 7 == 2:  # Descriptors have only varints besides.
            if key >> 3 == number:
                yield start, start + value
            start += value


def keyed_descriptors(file: FileDescriptorProto) -> Iterator[tuple[str, Message, int, int]]:
    """Each message in pre-order and then each service, with its key in the module and its byte range."""
    data = file.SerializeToString()

    def walk(prefix, descriptors, ranges):
        for descriptor, (start, end) in zip(descriptors, ranges, strict=True):
            key = f"{prefix}_{descriptor.name.upper()}"
            yield key, descriptor, start, end
            if isinstance(descriptor, DescriptorProto):
                nested = payloads(data, start, end, DescriptorProto.NESTED_TYPE_FIELD_NUMBER)
                yield from walk(key, descriptor.nested_type, nested)

    yield from walk("", file.message_type, payloads(data, 0, len(data), file.MESSAGE_TYPE_FIELD_NUMBER))
    yield from walk("", file.service, payloads(data, 0, len(data), file.SERVICE_FIELD_NUMBER))


def module_name(path: str) -> str:
    return path.removesuffix(".proto").replace("/", ".") + "_pb2"


def alias(path: str) -> str:
    return path.removesuffix(".proto").replace("_", "__").replace("/", "_dot_") + "__pb2"


# Writing C++


def braces(*values: object) -> str:
    return "{" + ", ".join(map(str, values)) + "}"


def text(value: str) -> str:
    return f'"{value}"'


def byte_string(data: bytes) -> str:
    rows = [data[start : start + 24] for start in range(0, len(data), 24)] or [b""]
    return "\n    ".join(text("".join(f"\\x{byte:02x}" for byte in row)) for row in rows)


def from_import(path: str) -> str:
    package, _, name = module_name(path).rpartition(".")
    return f"runtime::from_import<{text(package)}, {text(name)}, {text(alias(path))}>()"


class Output:
    def __init__(self) -> None:
        self.chunks = [PREAMBLE]

    def array(self, type_name: str, name: str, entries: Iterable[str]) -> str:
        """Defines an array and answers what initializes a span of it."""
        body = "".join(f"    {entry},\n" for entry in entries)
        if not body:
            return "{}"
        self.chunks.append(f"static constinit {type_name} {name}[] = {{\n{body}}};\n")
        return name

    def define(self, declaration: str, *fields: str) -> None:
        self.chunks.append(f"{declaration} = {{\n" + "".join(f"    {field},\n" for field in fields) + "};\n")


def write_file(out: Output, file: FileDescriptorProto) -> None:
    name = alias(file.name)
    keyed = list(keyed_descriptors(file))
    option_fields = (
        braces(text(key), text(field.name), byte_string(field.options.SerializeToString()))
        for key, descriptor, _, _ in keyed
        for field in getattr(descriptor, "field", [])
        if field.HasField("options")
    )
    ranges = (braces(text(key), start, end) for key, _, start, end in keyed)
    out.define(
        f"static constinit const api::ProtoFile {name}",
        byte_string(file.SerializeToString()),
        byte_string(file.options.SerializeToString()),
        out.array("const runtime::FromImport", f"{name}_dependencies", map(from_import, file.dependency)),
        out.array("const api::OptionField", f"{name}_option_fields", option_fields),
        out.array("const api::ByteRange", f"{name}_ranges", ranges),
    )


def write_service(out: Output, files: list[FileDescriptorProto]) -> None:
    services = [(file.package, service) for file in files for service in file.service]
    if len(services) != 1:
        raise Unsupported(f"the API must declare one service, not {len(services)}")
    [(package, service)] = services
    full_name = f"{package}.{service.name}"

    homes = {f".{file.package}.{message.name}": file.name for file in files for message in file.message_type}
    used = {type_name for method in service.method for type_name in (method.input_type, method.output_type)}
    if foreign := sorted(used - homes.keys()):
        raise Unsupported(f"{service.name}: {foreign[0]} is no top-level message of the API")

    def message_class(type_name: str) -> str:
        return braces(text(alias(homes[type_name])), text(type_name.rpartition(".")[2]))

    methods = (
        braces(
            text(method.name),
            text(f"/{full_name}/{method.name}"),
            message_class(method.input_type),
            message_class(method.output_type),
        )
        for method in service.method
    )
    schemas = sorted({homes[type_name] for type_name in used}, key=module_name)
    out.define(
        "constinit const api::Service api::service",
        text(service.name),
        text(full_name),
        out.array("const runtime::FromImport", "service_schemas", map(from_import, schemas)),
        out.array("const api::Rpc", "service_methods", methods),
    )


def write_module_table(out: Output, files: list[FileDescriptorProto]) -> None:
    rows = {"accounting": ".body = accounting::package_body, .flags = loader::package"}
    for file in files:
        # The outermost package is shared with other products and comes from elsewhere.
        for directory in PurePosixPath(file.name).parents[:-2]:
            rows[".".join(directory.parts)] = ".body = loader::package_body, .flags = loader::package"
        name = module_name(file.name)
        rows[name] = f".body = api::schema_body, .data = &{alias(file.name)}"
        rows[name + "_grpc"] = ".body = api::service_body" if file.service else ".body = api::companion_body"

    names = sorted(rows, key=lambda name: (name != "accounting", name))
    entries = (braces(f".name = {text(name)}", rows[name]) for name in names)
    out.define(
        "constinit const loader::Table accounting::module_table", out.array("loader::Row", "rows", entries)
    )


def main(proto_dir: Path, neighbours_dir: Path, output: Path) -> None:
    out = Output()
    try:
        files = compile_protos(proto_dir, neighbours_dir)
        for file in files:
            write_file(out, file)
        write_service(out, files)
        write_module_table(out, files)
    except Unsupported as error:
        sys.exit(f"error: {error}")
    output.write_text("\n".join(out.chunks), encoding="ascii")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*map(Path, sys.argv[1:]))
