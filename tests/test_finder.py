"""The import protocol, and the row flags that only the probe's table uses."""

import builtins
import importlib
import marshal
import os
import sys
import types
from importlib.machinery import ModuleSpec
from pathlib import Path

import pytest

from support import (
    ABORTED,
    BALANCE_MODULE,
    compiled_entries,
    freeze,
    fresh,
    load,
    place_child,
    raiser,
    relocate,
    run_script,
)


@pytest.mark.parametrize("name, is_package", [(BALANCE_MODULE, False), ("v2.accounting.company", True)])
def test_a_name_of_the_table(finder, name, is_package):
    spec = finder.find_spec(fullname=name, is_package=None, path=None)
    assert (spec.name, spec.loader, spec.origin, spec.has_location) == (
        name,
        finder,
        load(name).__file__,
        False,
    )
    assert spec.submodule_search_locations == ([] if is_package else None)
    assert finder.is_package(name) is is_package and finder.find_module(name) is finder


@pytest.mark.parametrize(
    "name",
    [
        "v2",
        "",
        ".",
        "v2.Accounting",
        "v2.accounting.nothing",
        "v2.accounting\0",
        "v2.accounting.\udc80",
        "x." * 5000,
    ],
    ids=lambda name: ascii(name[:24]),
)
def test_any_other_name(finder, name):
    load("v2.accounting")
    assert finder.find_spec(name) is finder.find_module(name) is finder.is_package(name) is None


def test_loader_objects(finder):
    [unbound] = [entry for entry in sys.meta_path if type(entry) is finder]
    bound = load("v2.accounting").__loader__
    assert repr(unbound) == unbound.name == "<vesk_module_loader>" and not hasattr(unbound, "path")
    assert (repr(bound), bound.__module__) == ("<vesk_module_loader for 'v2.accounting'>", "__vesk__")
    assert finder.module_repr(types.ModuleType("m")) == "<module 'm' from 'unknown location'>"
    assert finder.module_repr(os) == f"<module 'os' from {os.__file__!r}>"
    for misuse, arguments in (finder, ()), (type, ("Sub", (finder,), {})), (setattr, (finder, "name", 1)):
        pytest.raises(TypeError, misuse, *arguments)


@pytest.mark.parametrize(
    "method, arguments, keywords, message",
    [
        ("find_spec", (), {}, r"find_spec\(\) missing required argument 'fullname' \(pos 1\)"),
        ("find_spec", ("a", None, None, None), {}, r"find_spec\(\) takes at most 3 arguments \(4 given\)"),
        ("find_spec", ("a",), {"fullname": "a"}, r"argument for find_spec\(\) given by name \('fullname'\)"),
        ("is_package", ("a", "b"), {}, r"is_package\(\) takes at most 1 argument \(2 given\)"),
        ("exec_module", (None,), {"modul": None}, r"exec_module\(\) takes at most 1 argument \(2 given\)"),
    ],
)
def test_calls_with_the_wrong_arguments_are_refused(finder, method, arguments, keywords, message):
    with pytest.raises(TypeError, match=message):
        getattr(finder, method)(*arguments, **keywords)


def test_odd_arguments_raise_ordinary_errors(finder):
    nameless = types.ModuleType("nameless")
    del nameless.__name__
    impostor = types.SimpleNamespace(name=5, __name__=BALANCE_MODULE)
    original, loader = load(BALANCE_MODULE), load("v2.accounting").__loader__
    for name in vars(finder):
        if callable(getattr(loader, name)) and not name.startswith(("__", "find_distributions")):
            for argument in 1.5, nameless, impostor:
                pytest.raises((TypeError, AttributeError), getattr(loader, name), argument)
    assert finder.load_module("x" * 100_000) is None
    assert sys.modules[BALANCE_MODULE] is original


@fresh
def test_load_module():
    finder, parent = load("accounting").__loader__, load("v2.accounting")
    module = finder.load_module("v2.accounting.company")
    assert module is parent.company is sys.modules["v2.accounting.company"]
    assert module.__spec__.name == "v2.accounting.company" and module.__spec__._initializing is False
    loader = module.__loader__
    assert finder.load_module("v2.accounting.company").__loader__ is loader

    sys.modules["grpc"] = None
    pytest.raises(ImportError, finder.load_module, "v2.accounting.restore_target_pb2_grpc")
    assert "v2.accounting.restore_target_pb2_grpc" not in sys.modules


@fresh
def test_nothing_is_served_without_the_outer_package():
    load("accounting")
    sys.path[:] = [entry for entry in sys.path if not Path(entry, "v2").exists()]
    with pytest.raises(ModuleNotFoundError, match="'v2'"):
        load(BALANCE_MODULE)


@fresh
def test_hidden_triggers_run_around_a_load_and_their_failures_do_not_stop_it():
    import probe  # noqa: F401

    loaded, unraisable = [], []
    sys.unraisablehook = lambda report: unraisable.append((report.object, report.exc_type))

    def on_load(module):
        loaded.append(module.__name__)
        if module.__name__.endswith("preLoad"):
            raise KeyError

    builtins.on_load = on_load
    finder = importlib.import_module("lab").__loader__
    hidden = "lab.plain-preLoad"
    lookups = finder.find_spec, finder.find_module, finder.is_package, finder.load_module
    answers = [lookup(hidden) for lookup in lookups] + [finder.exec_module(types.ModuleType(hidden))]
    assert answers == [None] * 5
    assert ("plain-preLoad", False) in finder.iter_modules("")

    importlib.import_module("lab.plain")
    assert loaded == ["lab.plain-preLoad", "lab.plain", "lab.plain-postLoad"]
    assert unraisable == [("lab.plain-preLoad", KeyError)] and "lab.plain-preLoad" not in sys.modules


@fresh
def test_a_body_decides_what_the_import_answers():
    import probe  # noqa: F401

    builtins.on_load = raiser(KeyError())
    with pytest.raises(RuntimeError, match="'lab.wrapped' failed unexpectedly") as caught:
        importlib.import_module("lab.wrapped")
    assert compiled_entries(caught.value.__context__) == [("<module lab.wrapped>", 2)]

    builtins.on_load = lambda module: module.__name__ == "lab.guarded" and sys.modules.pop("lab.guarded")
    with pytest.raises(ImportError, match="not found in sys.modules"):
        importlib.import_module("lab.guarded")

    builtins.on_load = lambda module: sys.modules.update({module.__name__: "replacement"})
    assert sys.modules["lab"].__loader__.load_module("lab.guarded") == "replacement"


@fresh
def test_bytecode_rows_and_frozen_modules():
    import probe

    source = "seen = __package__, globals().get('__path__')"
    probe.set_bytecode(marshal.dumps(compile(source, "<test>", "exec")))
    module = importlib.import_module("lab.frozen")
    directory = os.path.join(os.path.dirname(sys.modules["lab"].__file__), "frozen")
    assert module.seen == ("lab.frozen", [directory])
    assert module.__file__ == os.path.join(directory, "__init__.py")

    finder = type(sys.modules["lab"].__loader__)
    freeze({"embedded": source})
    assert finder.find_module("embedded") is finder and finder.load_module("embedded").seen == (None, None)
    assert finder.find_module("__hello__") is finder.load_module("__hello__") is None


@fresh
def test_a_row_that_is_an_extension_file(tmp_path):
    relocate(tmp_path, "probe")
    path = place_child(tmp_path / "lab", "multi")
    import probe  # noqa: F401

    finder = importlib.import_module("lab").__loader__
    assert finder.create_module(ModuleSpec("lab.multi", None)).__dict__.get("runs") is None
    for how in importlib.import_module, finder.load_module:
        del sys.modules["lab.multi"]
        module = how("lab.multi")
        assert (
            module.runs == 1
            and module is sys.modules["lab"].multi
            and os.path.samefile(module.__file__, path)
        )


@pytest.mark.parametrize(
    "statement, message",
    [
        ("import lab.guarded", "Critical error loading lab.guarded-preLoad.\n"),
        ("probe.set_bytecode(b'?'); import lab.frozen", "Error"),
    ],
)
def test_rows_that_abort_the_process(statement, message):
    result = run_script(f"import probe; {statement}")
    assert result.returncode in ABORTED and message in result.stdout + result.stderr
