"""What the bodies remember of earlier lookups never hides a change: each case changes something after the
remembering paths have run, and the next call must see it."""

import gc
import traceback
import types
import weakref

import pytest

from api import METHODS, SERVICE
from support import SERVICE_MODULE, compiled_entries, load


def paths(kind, names=METHODS):
    return {name: (kind, f"/{SERVICE}/{name}") for name in names}


class Channel:
    def unary_unary(self, path, **_):
        return "class", path


class Slotted:
    __slots__ = ()

    def unary_unary(self, path, **_):
        return "slotted", path


def instance_attribute(channel):
    channel.unary_unary = lambda path, **_: ("instance", path)


def instance_attribute_removed(channel):
    instance_attribute(channel)
    del channel.unary_unary


def another_instance_gains_the_attribute(channel):
    instance_attribute(type(channel)())


def class_method_rebound(channel):
    type(channel).unary_unary = lambda self, path, **_: ("rebound", path)


def base_method_rebound(channel):
    type(channel).__bases__[0].unary_unary = lambda self, path, **_: ("base", path)


def own_dict_then_attribute(channel):
    vars(channel)
    instance_attribute(channel)


def attribute_lookup_overridden(channel):
    type(channel).__getattribute__ = lambda self, name: lambda path, **_: ("getattribute", path)


def equal_name_from_item_assignment(channel):
    vars(type(channel)())["".join(["unary_", "unary"])] = None  # Shared by the instances, but not interned.
    instance_attribute(channel)


def equal_name_from_object_setattr(channel):
    object.__setattr__(channel, "".join(["unary_", "unary"]), lambda path, **_: ("instance", path))


def make_stub(channel):
    return load(SERVICE_MODULE).AccountingServiceStub(channel)


def remember_a_method_with_a_finalizer(finalize):
    """Makes a stub remember a method whose default is the last reference to an object that runs `finalize`
    when it goes, and lets that method's class go."""

    class Finalizer:
        def __del__(self):
            finalize()

    finalizer = Finalizer()

    class Old:
        def unary_unary(self, path, _kept=finalizer, **_):
            return "old", path

    del finalizer

    make_stub(Old())
    del Old
    gc.collect()


def finalizer_makes_another_stub(channel):
    class Other:
        def unary_unary(self, path, **_):
            return "other", path

    remember_a_method_with_a_finalizer(lambda: make_stub(Other()))


def finalizer_rebinds_the_method(channel):
    remember_a_method_with_a_finalizer(lambda: class_method_rebound(channel))


def class_freed_during_the_lookup(channel):
    kind = type(channel)

    def fall_back(self, name):
        self.__class__ = kind  # Drops the last reference to the class in which the lookup began.
        gc.collect()
        return getattr(self, name)

    channel.__class__ = type("Shifty", (), {"__getattr__": fall_back})


@pytest.mark.parametrize(
    "change, expected",
    [
        (lambda channel: None, "class"),
        (instance_attribute, "instance"),
        (instance_attribute_removed, "class"),
        (another_instance_gains_the_attribute, "class"),
        (class_method_rebound, "rebound"),
        (base_method_rebound, "base"),
        (own_dict_then_attribute, "instance"),
        (attribute_lookup_overridden, "getattribute"),
        (equal_name_from_item_assignment, "instance"),
        (equal_name_from_object_setattr, "instance"),
        (finalizer_makes_another_stub, "class"),
        (finalizer_rebinds_the_method, "rebound"),
        (class_freed_during_the_lookup, "class"),
    ],
)
def test_the_stub_sees_every_change_to_the_channel(service, change, expected):
    kind = type("Kind", (type("Base", (Channel,), {}),), {})
    channel = kind()
    for _ in range(3):
        service.AccountingServiceStub(channel)
        service.AccountingServiceStub(Slotted())  # Another type in between.
    change(channel)
    assert vars(service.AccountingServiceStub(channel)) == paths(expected)


def test_the_stub_keeps_nothing_of_the_channel_alive(service):
    class Kept:
        pass

    kept = Kept()

    class Fake:
        def unary_unary(self, path, _kept=kept, **_):
            return path

    for _ in range(3):
        service.AccountingServiceStub(Fake())
    alive = weakref.ref(kept)
    del kept, Fake
    gc.collect()
    assert alive() is None


def test_a_module_attribute_is_read_while_a_key_of_the_module_runs_code(service, monkeypatch):
    grpc = service.grpc

    class Colliding:
        """A key that is no str, compared with the name by its own `__eq__`."""

        def __hash__(self):
            return hash("experimental")

        def __eq__(self, other):
            service.grpc = grpc  # Drops the last reference to the module being read.
            return NotImplemented

    module = types.ModuleType("grpc")
    vars(module)[Colliding()] = None
    module.experimental = types.SimpleNamespace(unary_unary=lambda *arguments, **_: arguments[2])
    monkeypatch.setattr(service, "grpc", module)
    del module
    assert service.AccountingService.getCompanyBalance(None, "target") == f"/{SERVICE}/getCompanyBalance"
    assert service.grpc is grpc


def stored(cls, calls):
    cls.__setattr__ = lambda self, name, value: calls.append(name)


def read_only(cls, calls):
    cls.getCompanyBalance = property()


def with_setter(cls, calls):
    cls.getCompanyBalance = property(fset=lambda self, value: calls.append(value))


def own_dict_first(cls, calls):
    def init(self, channel):
        vars(self)
        super(cls, self).__init__(channel)

    cls.__init__ = init


@pytest.mark.parametrize(
    "change, outcome",
    [
        (lambda cls, calls: None, "all"),
        (stored, "stored"),
        (read_only, 104),
        (with_setter, "set"),
        (own_dict_first, "all"),
    ],
)
def test_the_stub_stores_as_its_class_says(service, change, outcome):
    stub_class = type("Stub", (service.AccountingServiceStub,), {})
    channel = Channel()
    for _ in range(3):
        stub_class(channel)
    calls = []
    change(stub_class, calls)

    if isinstance(outcome, int):
        with pytest.raises(AttributeError) as caught:
            stub_class(channel)
        assert compiled_entries(caught.value) == [("__init__", outcome)]
        return
    attributes = vars(stub_class(channel))
    if outcome == "stored":
        assert (attributes, calls) == ({}, [*METHODS])
    elif outcome == "set":
        balance = paths("class").pop("getCompanyBalance")
        assert (attributes, calls) == (paths("class", set(METHODS) - {"getCompanyBalance"}), [balance])
    else:
        assert [*attributes.items()] == [*paths("class").items()]  # In the order of the statements.


def test_a_frame_that_outlives_its_call_is_collected_with_its_cycles(service):
    class Failing:
        def unary_unary(self, path, **_):
            raise OSError

    with pytest.raises(OSError) as caught:
        service.AccountingServiceStub(Failing())
    error = caught.value
    [frame] = [
        frame for frame, _ in traceback.walk_tb(error.__traceback__) if frame.f_code.co_name == "__init__"
    ]
    assert gc.is_tracked(frame)
    stub = frame.f_locals["self"]
    stub.error = error  # The stub, the exception, its traceback and the frame make a cycle.
    alive = weakref.ref(stub)
    del caught, error, frame, stub
    gc.collect()
    assert alive() is None
