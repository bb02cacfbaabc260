"""The service module against doubles: what it looks up, calls and reports."""

import builtins
import sys
import traceback
import types
from unittest import mock

import grpc
import grpc.experimental
import pytest
from google.protobuf import descriptor_pool

from api import METHODS, SERVICE
from support import BALANCE_MODULE, SERVICE_MODULE, compiled_entries, fresh, load, raiser

BALANCE_ALIAS = "v2_dot_accounting_dot_company_dot_balance_dot_get__pb2"
REGISTER = "add_AccountingServiceServicer_to_server"


def rows():
    """Each method's index, name, path, request class and response class."""
    for index, (name, (module, request, response)) in enumerate(METHODS.items()):
        yield (
            index,
            name,
            f"/{SERVICE}/{name}",
            getattr(load(module), request),
            getattr(load(module), response),
        )


def innermost_locals(error):
    frames = [frame for frame, _ in traceback.walk_tb(error.__traceback__)]
    return [frame for frame in frames if type(frame).__name__ == "compiled_frame"][-1].f_locals


@fresh
def test_the_module_imports_the_schemas_in_order_and_not_the_service_file():
    sys.modules["v2.accounting.suspend_target_pb2"] = None
    with pytest.raises(ImportError) as caught:
        load(SERVICE_MODULE)
    assert compiled_entries(caught.value) == [(f"<module {SERVICE_MODULE}>", 23)]
    del sys.modules["v2.accounting.suspend_target_pb2"]

    bound = vars(load(SERVICE_MODULE))
    schemas = [value.__name__ for name, value in bound.items() if name.endswith("__pb2")]
    assert schemas == sorted(module for module, _, _ in METHODS.values())
    assert [*bound][-4:] == [
        "AccountingServiceStub",
        "AccountingServiceServicer",
        REGISTER,
        "AccountingService",
    ]
    assert "v2.accounting.accounting_endpoints_pb2" not in sys.modules
    pool = descriptor_pool.Default()
    pool.FindFileByName("v2/accounting/suspend_target.proto")
    pytest.raises(KeyError, pool.FindFileByName, "v2/accounting/accounting_endpoints.proto")
    pytest.raises(KeyError, pool.FindServiceByName, SERVICE)


def test_the_definitions(service, rerun, monkeypatch):
    monkeypatch.setattr(builtins, "staticmethod", None)
    again = rerun(SERVICE_MODULE)
    monkeypatch.undo()

    for suffix, first_lines in {
        "Stub": {"__init__": 53},
        "Servicer": dict(zip(METHODS, [154, *range(162, 259, 6)])),
        "": dict(zip(METHODS, range(369, 829, 27))),
    }.items():
        cls = getattr(again, f"AccountingService{suffix}")
        assert (type(cls), cls.__bases__, cls.__module__, cls.__doc__) == (
            type,
            (object,),
            SERVICE_MODULE,
            None,
        )
        assert [*vars(cls)] == ["__module__", *first_lines, "__dict__", "__weakref__", "__doc__"]
        for name, line in first_lines.items():
            function, code = getattr(cls, name), getattr(cls, name).__code__
            assert function.__qualname__ == code.co_qualname == f"{cls.__name__}.{name}"
            assert (code.co_filename, code.co_firstlineno) == (service.__file__, line)
            assert function.__globals__ is vars(again)
            assert isinstance(vars(cls)[name], staticmethod) == (suffix == "")

    code = getattr(service, REGISTER).__code__
    assert (code.co_qualname, code.co_firstlineno, code.co_argcount) == (REGISTER, 265, 2)
    old, new = service.AccountingService, again.AccountingService
    assert (
        old.removeLinkage is not new.removeLinkage
        and old.removeLinkage.__code__ is new.removeLinkage.__code__
    )
    assert old.createDealer.__defaults__ is new.removeLinkage.__defaults__


@fresh
def test_a_class_statement_with_other_bases():
    import probe

    class Meta(type):
        members = {"given": 1}
        __prepare__ = classmethod(lambda cls, name, bases: cls.members)

    class Base(metaclass=Meta):
        pass

    Meta.members = {"given": 2}
    written = (types.SimpleNamespace(__mro_entries__=lambda bases: (int, Base)),)
    made = probe.make_class(written)
    assert (type(made), made.__bases__, made.__orig_bases__, made.found) == (Meta, (int, Base), written, 2)
    assert probe.make_class(()).found is None

    class ReadOnly(dict):
        def __setitem__(self, name, value):
            assert name != "found"

    conflict = (Base, type("Other", (type,), {})("Rival", (), {}))
    for Meta.members, bases, message, lines in [
        ({}, conflict, "metaclass conflict", [5]),
        (7, (Base,), r"Meta.__prepare__\(\) must return a mapping, not int", [5]),
        (ReadOnly(), (Base,), "", [7, 7]),
    ]:
        with pytest.raises((TypeError, AssertionError), match=message or None) as caught:
            probe.make_class(bases)
        assert [line for _, line in compiled_entries(caught.value)] == lines


def test_a_stub_asks_the_channel_for_each_method(service):
    calls = []

    def unary_unary(*arguments, **keywords):
        calls.append((sys._getframe(1).f_lineno, arguments, [*keywords.items()]))
        return arguments[0]

    stub = service.AccountingServiceStub(channel=types.SimpleNamespace(unary_unary=unary_unary))
    assert [*vars(stub).items()] == [(name, path) for _, name, path, _, _ in rows()]
    assert calls == [
        (
            59 + 5 * index,
            (path,),
            [
                ("request_serializer", request.SerializeToString),
                ("response_deserializer", response.FromString),
                ("_registered_method", True),
            ],
        )
        for index, _, path, request, response in rows()
    ]


def test_a_failing_stub_keeps_the_earlier_methods(service):
    channel = mock.Mock(**{"unary_unary.side_effect": [*range(9), OSError]})
    with pytest.raises(OSError) as caught:
        service.AccountingServiceStub(channel)
    assert compiled_entries(caught.value) == [("__init__", 104)]
    frame = innermost_locals(caught.value)
    assert frame["channel"] is channel and vars(frame["self"]) == dict(zip(METHODS, range(9)))

    subclass = type("Stub", (service.AccountingServiceStub,), {"getPreviewInvoiceData": property()})
    with pytest.raises(AttributeError) as caught:
        subclass(mock.Mock())
    assert compiled_entries(caught.value) == [("__init__", 59)]


def test_the_servicer_refuses_every_call(service, monkeypatch):
    monkeypatch.setattr(service, "NotImplementedError", KeyError, raising=False)
    for index, name, *_ in rows():
        context = mock.Mock()
        with pytest.raises(NotImplementedError, match="^Method not implemented!$") as caught:
            getattr(service.AccountingServiceServicer(), name)(None, context=context)
        assert compiled_entries(caught.value) == [(name, 160 + 6 * index)]
        assert context.mock_calls == [
            mock.call.set_code(grpc.StatusCode.UNIMPLEMENTED),
            mock.call.set_details("Method not implemented!"),
        ]

    monkeypatch.delattr(service, "grpc")
    for context, error in (None, AttributeError), (mock.Mock(), NameError):
        with pytest.raises(error) as caught:
            service.AccountingServiceServicer().getCompanyBalance(None, context)
        assert compiled_entries(caught.value) == [("getCompanyBalance", 212)]


def test_registration_gives_the_server_one_table(service, monkeypatch):
    runtime, servicer = mock.Mock(), service.AccountingServiceServicer()
    runtime.unary_unary_rpc_method_handler.side_effect = range(18)
    monkeypatch.setattr(service, "grpc", runtime)
    assert getattr(service, REGISTER)(server=runtime.server, servicer=servicer) is None

    table = runtime.method_handlers_generic_handler.call_args.args[1]
    assert [*table.items()] == [*zip(METHODS, range(18))]
    assert runtime.mock_calls == [
        *(
            mock.call.unary_unary_rpc_method_handler(
                getattr(servicer, name),
                request_deserializer=request.FromString,
                response_serializer=response.SerializeToString,
            )
            for _, name, _, request, response in rows()
        ),
        mock.call.method_handlers_generic_handler(SERVICE, table),
        mock.call.server.add_generic_rpc_handlers((runtime.method_handlers_generic_handler.return_value,)),
        mock.call.server.add_registered_method_handlers(SERVICE, table),
    ]
    assert runtime.mock_calls[-1].args[1] is table


@pytest.mark.parametrize(
    "servicer, server, line, local_count",
    [
        ([*METHODS][:9], [], 313, 2),
        ([*METHODS], [], 360, 4),
        ([*METHODS], ["add_generic_rpc_handlers"], 361, 4),
    ],
)
def test_a_failing_registration_keeps_its_locals(service, servicer, server, line, local_count):
    with pytest.raises(AttributeError) as caught:
        getattr(service, REGISTER)(mock.Mock(spec=servicer), mock.Mock(spec=server))
    assert compiled_entries(caught.value) == [(REGISTER, line)]
    names = ["servicer", "server", "rpc_method_handlers", "generic_handler"]
    assert [*innermost_locals(caught.value)] == names[:local_count]


def test_a_one_shot_call_passes_everything_on(service, monkeypatch):
    def unary_unary(*arguments, **keywords):
        return sys._getframe(1).f_lineno, arguments, keywords

    monkeypatch.setattr("grpc.experimental.unary_unary", unary_unary)
    for index, name, path, request, response in rows():
        function = getattr(service.AccountingService(), name)
        fixed = ("request", "target", path, request.SerializeToString, response.FromString)
        line, keywords = 379 + 27 * index, {"_registered_method": True}
        assert function("request", "target") == (line, (*fixed, (), None, False, *[None] * 5), keywords)
        assert function("request", "target", *range(8)) == (line, (*fixed, 0, 1, 3, 2, 4, 5, 6, 7), keywords)

    monkeypatch.setattr("grpc.experimental.unary_unary", raiser(OSError()))
    with pytest.raises(OSError) as caught:
        service.AccountingService.removeLinkage(1, 2, timeout=3)
    assert compiled_entries(caught.value) == [("removeLinkage", 838)]
    assert [*innermost_locals(caught.value).values()] == [1, 2, (), None, None, False, None, None, 3, None]


@fresh
def test_a_one_shot_call_imports_the_experimental_module_of_the_real_grpc_only():
    service = load(SERVICE_MODULE)
    vars(grpc).pop("experimental", None)
    sys.modules.pop("grpc.experimental", None)

    service.grpc = types.ModuleType("grpc")
    pytest.raises(AttributeError, service.AccountingService.getCompanyBalance, None, "")
    assert "grpc.experimental" not in sys.modules

    service.grpc = grpc
    request = load(BALANCE_MODULE).GetCompanyBalanceRequest()
    with pytest.raises(grpc.RpcError):
        service.AccountingService.getCompanyBalance(request, "127.0.0.1:1", insecure=True, timeout=0.01)


@pytest.mark.parametrize(
    "action, request_line",
    [
        (lambda service: service.AccountingServiceStub(mock.Mock()), 106),
        (lambda service: getattr(service, REGISTER)(mock.Mock(), mock.Mock()), 314),
        (lambda service: service.AccountingService.getCompanyBalance(None, None), 626),
    ],
    ids=["stub", "registration", "one-shot"],
)
def test_every_rebinding_is_seen_by_the_next_call(service, monkeypatch, action, request_line):
    def fails(error, line):
        with pytest.raises(error) as caught:
            action(service)
        assert compiled_entries(caught.value)[0][1] == line
        return caught.value

    monkeypatch.setattr("grpc.experimental.unary_unary", mock.Mock())
    schema = load(BALANCE_MODULE)
    action(service)

    monkeypatch.delattr(service, BALANCE_ALIAS)
    assert fails(NameError, request_line).args == (f"name '{BALANCE_ALIAS}' is not defined",)
    monkeypatch.setattr(builtins, BALANCE_ALIAS, schema, raising=False)
    action(service)
    monkeypatch.setattr(schema, "GetCompanyBalanceResponse", object)
    fails(AttributeError, request_line + 1)
    monkeypatch.delattr(schema, "GetCompanyBalanceRequest")
    fails(AttributeError, request_line)
