"""The wheel, the package `accounting` and the set-up that all modules share."""

import builtins
import importlib
import importlib.metadata
import os
import subprocess
import sys
import types
from pathlib import Path

import pytest

from support import (
    BALANCE_MODULE,
    MODULES,
    PACKAGES,
    ROOT,
    compiled_entries,
    freeze,
    fresh,
    load,
    place_child,
    raiser,
    relocate,
    run_python,
)

UNSET = os.sep + "not_existing"


def test_the_wheel_is_one_extension_file_with_one_export():
    [file] = [file for file in importlib.metadata.files("accounting") if ".dist-info" not in str(file)]
    assert file.locate().samefile(load("accounting").__compiled__.extension_filename)
    if sys.platform == "linux":
        symbols = subprocess.check_output(["nm", "-D", "--defined-only", "-j", file.locate()], text=True)
        assert symbols.split() == ["PyInit_accounting"]


def test_the_example_prints_three_outcomes():
    assert run_python(ROOT / "examples" / "client_and_server.py").stdout.splitlines() == [
        "getCompanyBalance: success, amount 1250",
        "suspendDealer: failure dealer_not_found: there is no dealer d-42",
        "recoverDealer: UNIMPLEMENTED: Method not implemented!",
    ]


def test_every_module_looks_like_one_loaded_from_source():
    record = load("accounting").__compiled__
    for name in ["accounting", *MODULES]:
        module, is_package = load(name), name in ["accounting", *PACKAGES]
        stem = os.path.join(record.containing_dir, *name.split("."))
        spec = module.__spec__
        assert module.__file__ == (os.path.join(stem, "__init__.py") if is_package else stem + ".py")
        assert module.__package__ == (name if is_package else name.rpartition(".")[0])
        assert (module.__doc__, module.__cached__) == (None, None)
        assert module.__builtins__ is vars(builtins) and module.__compiled__ is record
        assert (module.__loader__.name, module.__loader__.path) == (name, module.__file__)
        assert spec.origin is module.__file__ and spec.has_location and not spec._initializing
        assert spec.submodule_search_locations is (module.__path__ if is_package else None)
        assert spec.loader is (module.__loader__ if name == "accounting" else type(module.__loader__))


def test_the_compiled_record():
    record = load("accounting").__compiled__
    assert type(record).__name__ == "__vesk_version__" and repr(record).startswith("__vesk_version__(major=")
    assert dict(zip(record.__match_args__, record)) == {
        **{"major": 4, "minor": 2, "micro": 2, "releaselevel": "release"},
        "containing_dir": os.path.dirname(record[-1]),
        **{"standalone": False, "onefile": False, "macos_bundle_mode": False, "no_asserts": False},
        **{"no_docstrings": True, "no_annotations": False, "module": True, "main": "accounting"},
        **{"original_argv0": None, "extension_filename": record[-1]},
    }


@fresh
def test_search_paths_follow_the_environment_at_each_run_of_the_body():
    os.environ.update(VESK_PACKAGE_v2="outer" + os.sep, VESK_PACKAGE_v2_accounting_company="")
    package = load("v2.accounting.company.balance")
    assert package.__path__ == [
        os.path.dirname(package.__file__),
        os.path.join("outer", "accounting", "company", "balance"),
        os.path.join(UNSET, "company", "balance"),
        os.path.join(UNSET, "balance"),
        UNSET,
    ]
    assert load("v2.accounting.company").__path__[-1] == UNSET
    assert load("accounting").__path__[1:] == [UNSET]

    os.environ.update(VESK_PACKAGE_v2_accounting_company_balance="own", VESK_PACKAGE_accounting="top")
    first_loader, package.__builtins__ = package.__loader__, "mine"
    assert importlib.reload(package).__path__[-1] == "own"
    assert package.__loader__ is not first_loader and package.__builtins__ == "mine"
    assert importlib.reload(load("accounting")).__path__[1:] == ["top"]


@fresh
def test_an_empty_variable_adds_no_directory(tmp_path):
    os.environ.update(VESK_PACKAGE_v2="", VESK_PACKAGE_v2_accounting="")
    os.chdir(tmp_path)
    for directory in tmp_path, tmp_path / "accounting":
        place_child(directory, "multi")
    package = load("v2.accounting")
    assert package.__path__[1:] == [os.path.join(UNSET, "accounting"), UNSET]
    pytest.raises(ModuleNotFoundError, importlib.import_module, "v2.accounting.multi")


@fresh
def test_a_failing_package_body_reports_line_one_and_can_be_retried():
    environ = os.environ
    for name in "accounting", "v2.accounting":
        os.environ = types.SimpleNamespace(get=raiser(LookupError()))  # noqa: B003
        try:
            importlib.import_module(name)
        except LookupError as error:
            entries = compiled_entries(error)
        os.environ = environ  # noqa: B003
        assert entries == [(f"<module {name}>", 1)] and name not in sys.modules
        assert importlib.import_module(name).__path__[-1] == UNSET

    # Outside the import system, which would clean up after any module, the loader gives the entry back; after
    # a failed reload the module stays, as any module does.
    finder = type(sys.modules["accounting"].__loader__)
    os.environ = types.SimpleNamespace(get=raiser(LookupError()))  # noqa: B003
    for name in "accounting", "v2.accounting":
        earlier = sys.modules[name]
        pytest.raises(LookupError, finder.exec_module, types.ModuleType(name))
        assert sys.modules[name] is earlier
        assert pytest.raises(LookupError, importlib.reload, earlier).type is LookupError
        assert sys.modules[name] is earlier
    os.environ = environ  # noqa: B003


@fresh
def test_a_long_non_ascii_directory_and_a_parent_package(tmp_path):
    directory = tmp_path.joinpath(*["каталог é" * 4] * (2 if os.name == "nt" else 9), "tools")
    relocate(directory)
    sys.path[0] = str(directory.parent)
    package = importlib.import_module("tools.accounting")

    assert Path(package.__compiled__.containing_dir).samefile(directory)
    assert package.__file__ == os.path.join(package.__compiled__.containing_dir, "accounting", "__init__.py")
    assert package.__package__ == package.__compiled__.main == package.__loader__.name == "tools.accounting"
    assert package.__loader__.find_spec("accounting") is None
    del sys.modules["tools.accounting"]
    assert importlib.import_module("tools.accounting").__file__ == package.__file__
    assert importlib.import_module(BALANCE_MODULE).__compiled__ is package.__compiled__


@fresh
def test_each_search_path_entry_looks_its_functions_up_anew():
    load("v2.accounting")
    calls = []

    class Recording:
        def __init__(self, real, label):
            self.real, self.label = real, label

        def __getattr__(self, name):
            calls.append(f"{self.label}.{name}")
            function = getattr(self.real, name)
            return lambda *arguments: calls.append(arguments) or function(*arguments)

    real = os.path, os.environ
    os.path, os.environ = Recording(os.path, "path"), Recording(os.environ, "environ")
    try:
        package = importlib.import_module("v2.accounting.company")
    finally:
        os.path, os.environ = real
    rest = os.path.join("accounting", "company")
    assert calls == [
        *("path.dirname", (package.__file__,)),
        *("path.join", "environ.get", ("VESK_PACKAGE_v2", UNSET), (UNSET, rest)),
        *("path.join", "environ.get", ("VESK_PACKAGE_v2_accounting", UNSET), (UNSET, "company")),
        *("environ.get", ("VESK_PACKAGE_v2_accounting_company", UNSET)),
    ]


@fresh
def test_the_package_body_runs_between_its_load_triggers():
    def note(event):
        namespace = vars(sys.modules["accounting"])
        seen.append((event, "__file__" in namespace, "__compiled__" in namespace))

    class Spec:
        def __setattr__(self, name, value):
            note(name)
            object.__setattr__(self, name, value)

    def run_body_again():
        seen.clear()
        module = types.ModuleType("accounting")
        vars(module)["__spec__"] = Spec()
        return finder.exec_module(module)

    seen, builtins.note, builtins.fail = [], note, False
    trigger = "note(__name__)\nif fail: raise LookupError"
    freeze({"accounting-preLoad": trigger, "accounting-postLoad": trigger})
    finder = type(load("accounting").__loader__)
    assert seen == [("accounting-preLoad", True, False), ("accounting-postLoad", True, True)]

    for name in "accounting-preLoad", "accounting-postLoad":
        del sys.modules[name]
    run_body_again()
    assert seen == [
        ("accounting-preLoad", False, False),
        *(("_initializing", False, False), ("loader", False, False), ("origin", True, False)),
        *(("has_location", True, False), ("submodule_search_locations", True, False)),
        ("accounting-postLoad", True, True),
        ("_initializing", True, True),
    ]

    # A failing trigger fails the body as it is, and leaves its module where it was.
    placed = sys.modules["accounting-preLoad"] = object()
    del sys.modules["accounting-postLoad"]
    builtins.fail = True
    with pytest.raises(LookupError) as caught:
        run_body_again()
    assert seen[0][0] == "_initializing" and seen[-1][0] == "accounting-postLoad"
    assert compiled_entries(caught.value) == [] and sys.modules["accounting-preLoad"] is placed
    assert "__compiled__" in vars(sys.modules["accounting"])


@pytest.mark.parametrize(
    "target, operation",
    [("own", "set __spec__"), ("own", "delete __spec__"), ("own", "set __file__"), ("other", "set __spec__")],
)
@fresh
def test_the_first_module_assignment_after_the_import(target, operation):
    import accounting

    module = accounting if target == "own" else types.ModuleType("other")
    verb, name = operation.split()
    file, spec = accounting.__file__, accounting.__spec__
    vars(accounting)["__file__"] = "overwritten"

    if verb == "set":
        setattr(module, name, "first")
    else:
        delattr(module, name)
    assert getattr(module, name) is (spec if (target, name) == ("own", "__spec__") else "first")
    assert accounting.__file__ == ("first" if name == "__file__" else file)

    vars(accounting)["__file__"] = "overwritten"
    accounting.__spec__ = "second"
    assert (accounting.__spec__, accounting.__file__) == ("second", "overwritten")


@fresh
def test_running_the_entry_point_twice_leaves_module_assignment_working():
    spec = importlib.util.find_spec("accounting")
    modules = [importlib.util.module_from_spec(spec) for _ in range(2)]
    for module in modules:
        spec.loader.exec_module(module)
    modules[0].one, modules[0].two = 1, 2
    assert (modules[0].one, modules[0].two) == (1, 2)
