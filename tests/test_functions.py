"""Compiled functions and methods are functions and methods to their users."""

import copy
import functools
import inspect
import pickle
import pydoc
import types
import weakref
from unittest import mock

import pytest

from support import SERVICE_MODULE


def test_introspection(service):
    cls = service.AccountingServiceServicer
    function, method = cls.createDealer, cls().createDealer
    assert (type(function).__name__, type(method).__name__) == ("compiled_function", "compiled_method")
    assert inspect.isfunction(function) and inspect.ismethod(method) and method.__func__ is function
    assert (method.__name__, method.__module__, method.__doc__) == ("createDealer", SERVICE_MODULE, None)
    assert str(inspect.signature(method)) == "(request, context)"
    assert (
        "getCompanyBalance(request, target, options=(), channel_credentials=None, call_credentials=None, "
        "insecure=False, compression=None, wait_for_ready=None, timeout=None, metadata=None)"
    ) in pydoc.render_doc(service, renderer=pydoc.plaintext)

    wrapper = functools.wraps(function)(lambda: None)
    assert wrapper.__qualname__ == "AccountingServiceServicer.createDealer"
    double = mock.create_autospec(cls, instance=True)
    double.createDealer(1, 2)
    pytest.raises(TypeError, double.createDealer, 1)


def test_pickling_copying_and_weak_references(service):
    servicer = service.AccountingServiceServicer()
    for function in service.add_AccountingServiceServicer_to_server, service.AccountingService.createDealer:
        assert (
            pickle.loads(pickle.dumps(function))
            is copy.deepcopy(function)
            is weakref.ref(function)()
            is function
        )
    assert pickle.loads(pickle.dumps(servicer.createDealer)).__func__ is servicer.createDealer.__func__

    method = servicer.createDealer
    plain = types.MethodType(method.__func__, servicer)
    assert len({method, servicer.createDealer, copy.copy(method), plain}) == 1
    assert method != servicer.removeLinkage and method != type(servicer)().createDealer

    weak = weakref.WeakMethod(method)
    assert weak() == method
    del servicer, method, plain
    assert weak() is None


def test_attributes_and_subclasses(rerun, monkeypatch):
    service = rerun(SERVICE_MODULE)

    class Servicer(service.AccountingServiceServicer):
        def createDealer(self, request, context):
            return super().createDealer(request, context)

    pytest.raises(NotImplementedError, Servicer().createDealer, None, mock.Mock())
    Servicer.removeLinkage.marker, Servicer.removeLinkage.__doc__ = 1, "text"
    assert (Servicer().removeLinkage.marker, Servicer().removeLinkage.__doc__) == (1, "text")

    function = service.AccountingService.createDealer
    function.__defaults__ = tuple(range(11))
    service.grpc = mock.Mock(**{"experimental.unary_unary": lambda *arguments, **_: arguments[:2]})
    assert function() == (1, 2)
    pytest.raises(AttributeError, setattr, function, "__code__", (lambda: None).__code__)


class AccountingServiceServicer:
    def createDealer(self, request, context):
        pass


class AccountingService:
    @staticmethod
    def createDealer(
        request,
        target,
        options=(),
        channel_credentials=None,
        call_credentials=None,
        insecure=False,
        compression=None,
        wait_for_ready=None,
        timeout=None,
        metadata=None,
    ):
        pass


@pytest.mark.parametrize("twin", [AccountingServiceServicer, AccountingService])
@pytest.mark.parametrize(
    "count, keywords",
    [(0, []), (1, []), (11, []), (2, ["request"]), (2, ["unknown"]), (0, ["self", "target"])],
)
def test_arguments_that_do_not_bind_are_refused_in_the_interpreters_words(service, twin, count, keywords):
    messages = set()
    for cls in twin, getattr(service, twin.__name__):
        with pytest.raises(TypeError) as caught:
            cls().createDealer(*range(count), **dict.fromkeys(keywords))
        messages.add(str(caught.value))
    assert len(messages) == 1


def test_keywords_need_not_be_interned(service):
    with pytest.raises(NotImplementedError):
        service.AccountingServiceServicer().createDealer(None, **{"".join(["con", "text"]): mock.Mock()})


def test_the_defaults_are_read_after_the_keywords_that_may_replace_them(rerun):
    service = rerun(SERVICE_MODULE)
    service.grpc = mock.Mock(**{"experimental.unary_unary": lambda *arguments, **_: arguments[5:]})
    function = service.AccountingService.createDealer

    class Keyword(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            function.__defaults__ = tuple(range(8))  # Releases the tuple that the call began with.
            return str.__eq__(self, other)

    function.__defaults__ = tuple(["first"] * 8)
    assert function(1, 2, **{Keyword("timeout"): 6}) == (0, 1, 3, 2, 4, 5, 6, 7)


def test_runaway_recursion_without_any_python_frame(service):
    context = types.SimpleNamespace()
    context.set_code = functools.partial(service.AccountingServiceServicer().createDealer, context=context)
    pytest.raises(RecursionError, context.set_code, None)
