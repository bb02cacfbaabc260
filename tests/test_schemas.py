"""The schema modules: what they register and publish, and how they fail."""

import builtins
import faulthandler
import importlib
import inspect
import os
import shutil
import sys
import types
import warnings

import pytest

from api import METHODS, SCHEMAS, SERVICE
from support import (
    BALANCE_MODULE,
    ROOT,
    alias,
    compiled_entries,
    fresh,
    load,
    module_name,
    raiser,
    run_python,
)

DEALER_MODULE = "v2.accounting.company.create_dealer_pb2"
DESCRIPTOR_MODULE = "v2.accounting.accounting_endpoints_pb2"


def keyed_descriptors(file):
    """The key in the module and the descriptor of each message, in pre-order, and of each service."""

    def walk(prefix, messages):
        for message in messages:
            key = f"{prefix}_{message.name.upper()}"
            yield key, message
            yield from walk(key, message.nested_type)

    yield from walk("", file.message_type)
    yield from ((f"_{service.name.upper()}", service) for service in file.service)


def fields_of(messages):
    for message in messages:
        yield from message.field
        yield from fields_of(message.nested_type)


@pytest.mark.parametrize("runtime", ["upb", "python"])
@fresh
def test_every_file_is_registered_exactly(runtime):
    os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = runtime
    from google.protobuf.descriptor_pb2 import FileDescriptorProto
    from google.protobuf.internal import api_implementation

    assert api_implementation.Type() == runtime
    for path, schema in SCHEMAS.items():
        module = load(module_name(path))
        data = module.DESCRIPTOR.serialized_pb
        file = FileDescriptorProto.FromString(data)
        assert (file.name, len(data), list(file.dependency)) == (path, schema.length, schema.dependencies)
        assert module._globals is vars(module)
        for dependency in schema.dependencies:
            assert getattr(module, alias(dependency)) is sys.modules[module_name(dependency)]
        names = [name for name in vars(module) if not name.startswith("__")]
        bound = ["_descriptor", "_descriptor_pool", "_symbol_database", "_builder", "_sym_db"]
        bound += [*map(alias, schema.dependencies), "DESCRIPTOR", "_globals"]
        built = {*schema.ranges, *(message.name for message in file.message_type)}
        assert (names[: len(bound)], set(names[len(bound) :])) == (bound, built)

        # The ranges and options as the files state them, checked against the bytes themselves.
        package = file.package.encode()
        ending = b"\xba\x02\x00" if file.service else b"\x50\x01"
        assert file.options.SerializeToString() == b"\x0a" + bytes([len(package)]) + package + ending
        keyed = list(keyed_descriptors(file))
        assert [key for key, _ in keyed] == [*schema.ranges]
        assert [data[start:end] for start, end in schema.ranges.values()] == [
            descriptor.SerializeToString() for _, descriptor in keyed
        ]
        with_options = [field for field in fields_of(file.message_type) if field.HasField("options")]
        assert {
            field.name: field.options.SerializeToString() for field in with_options
        } == schema.option_fields
        assert [field.name for field in with_options] == [*schema.option_fields]

        # What the module publishes, and, for the pure-Python descriptors, records on them.
        descriptors = [getattr(module, key) for key in schema.ranges]
        fields = [field for descriptor in descriptors for field in getattr(descriptor, "fields", [])]
        for name, options in schema.option_fields.items():
            assert descriptors[0].fields_by_name[name].GetOptions().SerializeToString() == options
        if runtime == "python":
            assert [(d._serialized_start, d._serialized_end) for d in descriptors] == [
                *schema.ranges.values()
            ]
            assert module.DESCRIPTOR._serialized_options == file.options.SerializeToString()
            recorded = {
                field.name: field._serialized_options for field in fields if field._serialized_options
            }
            assert recorded == schema.option_fields

    dealer = load(DEALER_MODULE).CreateDealerCompanyRequest
    request = dealer(name="n", address={"city": "c"}, accepted_agreement_version="")
    assert request.SerializeToString() == b"\n\x01n\x12\x03\x1a\x01cR\x00"
    assert dealer.FromString(request.SerializeToString()) == request and dealer.__module__ == DEALER_MODULE


@pytest.mark.parametrize(
    "module, message, fields, wire",
    [
        ("company.create_dealer", "CreateDealerCompanyResponse", {"success": {}}, b"\x0a\x00"),
        (
            "company.create_dealer",
            "CreateDealerCompanyResponse",
            {"failure": {"message": "x"}},
            b"\x12\x04\xa2\x06\x01x",
        ),
        ("company.suspend_dealer", "SuspendDealerRequest", {"dealer_id": "d"}, b"\x0a\x01d"),
        ("company.recover_dealer", "RecoverDealerRequest", {"dealer_id": ""}, b""),
        ("company.linkage.get", "GetCompaniesLinkageRequest", {"dealer_id": ""}, b"\x0a\x00"),
        (
            "company.linkage.find_all_companies_linkages",
            "FindAllCompaniesLinkagesRequest",
            {"linkage_status": 0, "limit": 0, "offset": 3},
            b"\x08\x00\x18\x03",
        ),
        (
            "company.linkage.count_companies_linkages",
            "CountCompaniesLinkagesResponse",
            {"success": {"count": 0}},
            b"\x0a\x00",
        ),
        (
            "company.linkage.remove",
            "RemoveCompanyLinkageResponse",
            {"failure": {"validation_error": {"active_subscriptions": {"active_subscriptions": 2}}}},
            b"\x12\x06\x12\x04\x0a\x02\x08\x02",
        ),
        (
            "get_sim_card_feature_state",
            "GetSimCardFeatureStateRequest",
            {"hub_hex_id": "0a1b"},
            b"\x0a\x040a1b",
        ),
        (
            "restore_target",
            "RestoreTargetRequest",
            {"feature_target": 1, "package_id": "p"},
            b"\x10\x01\x22\x01p",
        ),
        ("get_preview_invoice_data", "GetPreviewInvoiceDataRequest", {}, b""),
    ],
)
def test_messages_have_the_stated_wire_form(module, message, fields, wire):
    message_class = getattr(load(f"v2.accounting.{module}_pb2"), message)
    value = message_class(**fields)
    assert value.SerializeToString() == wire and message_class.FromString(wire) == value


def test_the_service_descriptor():
    service = load(DESCRIPTOR_MODULE)._ACCOUNTINGSERVICE
    assert service.full_name == SERVICE
    assert [
        (
            method.name,
            (module_name(method.input_type.file.name), method.input_type.name, method.output_type.name),
        )
        for method in service.methods
    ] == [*METHODS.items()]


@fresh
def test_a_missing_dependency_fails_cleanly_until_it_is_there():
    from google.protobuf import descriptor_pool

    sys.modules["v2.common.accounting.currency_pb2"] = None
    with pytest.raises(ModuleNotFoundError, match="currency_pb2") as caught:
        load(DESCRIPTOR_MODULE)
    assert compiled_entries(caught.value) == [
        (f"<module {DESCRIPTOR_MODULE}>", 27),
        (f"<module {DEALER_MODULE}>", 18),
    ]
    assert not {DESCRIPTOR_MODULE, DEALER_MODULE} & sys.modules.keys()
    for path in "v2/accounting/company/create_dealer.proto", "v2/accounting/accounting_endpoints.proto":
        pytest.raises(KeyError, descriptor_pool.Default().FindFileByName, path)

    del sys.modules["v2.common.accounting.currency_pb2"]
    assert load(DESCRIPTOR_MODULE).DESCRIPTOR.services_by_name["AccountingService"]


class Untestable:
    __bool__ = raiser(ZeroDivisionError())


@pytest.mark.parametrize(
    "target, value, error, line",
    [
        ("symbol_database.Default", raiser(OSError()), OSError, 12),
        ("descriptor_pool.Default", object, AttributeError, 23),
        ("internal.builder.BuildMessageAndEnumDescriptors", None, TypeError, 26),
        ("internal.builder.BuildMessageAndEnumDescriptors", lambda _, g: g.pop("DESCRIPTOR"), NameError, 27),
        ("descriptor._USE_C_DESCRIPTORS", Untestable(), ZeroDivisionError, 28),
    ],
)
def test_a_failing_statement_reports_its_line(rerun, monkeypatch, target, value, error, line):
    monkeypatch.setattr(f"google.protobuf.{target}", value)
    with pytest.raises(error) as caught:
        rerun(DEALER_MODULE)
    assert compiled_entries(caught.value) == [(f"<module {DEALER_MODULE}>", line)]


def test_each_annotation_has_a_line_of_its_own(rerun, monkeypatch):
    class Descriptor:
        fields_by_name = property(lambda self: dict.fromkeys(schema.option_fields, self))

        def __setattr__(self, name, value):
            assert sys._getframe(1).f_lineno == 27
            if not next(remaining, False):
                raise OSError

    def build(descriptor, name, namespace):
        namespace.update(dict.fromkeys(["DESCRIPTOR", *schema.ranges], Descriptor()))

    schema = SCHEMAS["v2/accounting/company/create_dealer.proto"]
    monkeypatch.setattr("google.protobuf.internal.builder.BuildTopDescriptorsAndMessages", build)
    monkeypatch.setattr("google.protobuf.descriptor._USE_C_DESCRIPTORS", 0)
    for line in range(29, 49):
        remaining = iter([True] * (line - 29))
        with pytest.raises(OSError) as caught:
            rerun(DEALER_MODULE)
        assert compiled_entries(caught.value)[0][1] == line
    remaining = iter([True] * 20)
    rerun(DEALER_MODULE)


def test_called_code_sees_the_modules_frame(rerun, monkeypatch, tmp_path):
    def look_around():
        frame, info = sys._getframe(1), inspect.stack()[1]
        assert (info.filename, info.lineno, info.function) == (file, 12, f"<module {BALANCE_MODULE}>")
        assert frame.f_locals is frame.f_globals and frame.f_back.f_code.co_name == "run"
        assert sys._getframemodulename(1) == BALANCE_MODULE
        pytest.raises(RuntimeError, exec, frame.f_code, {}).match("^Compiled function bytecode used$")
        warnings.warn("from below", stacklevel=2)
        with open(tmp_path / "stack", "w") as stack:
            faulthandler.dump_traceback(stack, all_threads=False)

    file = load(BALANCE_MODULE).__file__
    monkeypatch.setattr("google.protobuf.symbol_database.Default", look_around)
    with pytest.warns(UserWarning) as caught:
        rerun(BALANCE_MODULE)
    assert (caught[0].filename, caught[0].lineno) == (file, 12)
    assert f'get_pb2.py", line 12 in <module {BALANCE_MODULE}>' in (tmp_path / "stack").read_text()


def package(**attributes):
    module = types.ModuleType("v2.common.error")
    vars(module).update(attributes)
    return module


def nameless():
    module = package()
    del module.__name__
    return module


HOME = types.SimpleNamespace(parent="v2.common.error")
NOT_FOUND = "cannot import name 'error_pb2' from "


@pytest.mark.parametrize(
    "source, warning, failure",
    [
        (package(__package__="v2.common.error"), None, None),
        (package(__spec__=HOME), None, None),
        (
            package(__package__="v2.common.error", __spec__=types.SimpleNamespace(parent="")),
            "!= __spec__",
            None,
        ),
        (package(__path__=[]), "falling back on __name__", None),
        (package(__name__="v2.common.error.child"), "falling back on __name__", None),
        (package(__package__=1), None, TypeError("package must be a string")),
        (
            package(__spec__=types.SimpleNamespace(parent=1)),
            None,
            TypeError("__spec__.parent must be a string"),
        ),
        (package(__name__=1), "falling back on __name__", TypeError("__name__ must be a string")),
        (nameless(), "falling back on __name__", KeyError("'__name__' not in globals")),
        (
            package(__name__="error"),
            "falling back on __name__",
            ImportError(NOT_FOUND + "'error' (unknown location)"),
        ),
        (package(__package__="", __file__="f"), None, ImportError(NOT_FOUND + "'v2.common.error' (f)")),
        (package(__package__="os"), None, ImportError(NOT_FOUND + "'v2.common.error' (unknown location)")),
        (package(__getattr__=raiser(OSError("unchanged"))), None, OSError("unchanged")),
        (object(), None, ImportError(NOT_FOUND + "'<unknown module name>' (unknown location)")),
    ],
    ids=range(14),
)
def test_a_from_import_falls_back_on_the_submodule(rerun, monkeypatch, recwarn, source, warning, failure):
    def fake_import(name, *rest, real=builtins.__import__):
        return source if name == "v2.common.error" else real(name, *rest)

    monkeypatch.setattr(builtins, "__import__", fake_import)
    if failure:
        with pytest.raises(type(failure)) as caught:
            rerun(BALANCE_MODULE)
        assert caught.value.args == failure.args and compiled_entries(caught.value)[0][1] == 16
    else:
        bound = rerun(BALANCE_MODULE).v2_dot_common_dot_error_dot_error__pb2
        assert bound is importlib.import_module("v2.common.error.error_pb2")
    assert [warning in str(entry.message) for entry in recwarn] == [True] * bool(warning)


@pytest.mark.parametrize(
    "addition, message",
    [
        ("message Broken {", "do not compile"),
        ("enum Colour { RED = 0; }", "cannot express enum_type"),
        ('message M { string a = 1 [json_name = "b"]; }', "M: a: the tables cannot express json_name"),
        ("message M {} service S { rpc m(stream M) returns (M); }", "cannot express client_streaming"),
        ("service Second {}", "one service, not 2"),
    ],
)
def test_the_build_refuses_what_the_tables_cannot_express(tmp_path, addition, message):
    protos = shutil.copytree(ROOT / "proto", tmp_path / "proto")
    (protos / "v2/accounting/extra.proto").write_text(f'syntax = "proto3"; {addition}')
    result = run_python(ROOT / "tools/generate_tables.py", protos, ROOT / "standins", tmp_path / "tables.cpp")
    assert result.returncode == 1 and message in result.stderr and not (tmp_path / "tables.cpp").exists()
