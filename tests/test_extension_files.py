"""Extension-module files that are placed in the directories of our packages."""

import importlib
import importlib.util
import os
import pickle
import shutil
import sys
import tempfile
import types
from importlib.machinery import EXTENSION_SUFFIXES
from pathlib import Path

import pytest

from support import FIXTURES, fresh, load, place_child, relocate


def search_in(directory):
    os.environ["VESK_PACKAGE_v2_accounting"] = str(directory)
    return type(load("v2.accounting").__loader__)


def old_protocol(name):
    return load("accounting").__loader__.find_module(name).load_module(name)


@pytest.mark.parametrize("namesake", [False, True])
@pytest.mark.parametrize("how", [importlib.import_module, old_protocol])
@fresh
def test_a_single_phase_module_is_created_under_its_full_name(tmp_path, how, namesake):
    relocate(tmp_path)
    path = place_child(tmp_path / "v2" / "accounting", "single")
    # The module claims "single" and "single.sub", which somebody else may hold.
    earlier = {name: types.ModuleType(name) for name in ("single", "single.sub", "single.other")}
    sys.modules.update(earlier if namesake else {})
    load("v2.accounting")

    loaded = []
    for _ in range(2):  # The second time, the interpreter makes the module from its copy of the first.
        loaded.append(module := how("v2.accounting.single"))
        assert (module.created_as, module.echo.__module__) == ("v2.accounting.single",) * 2
        assert pickle.loads(pickle.dumps(module.echo)) is module.echo
        assert (module.__name__, module.__package__) == ("v2.accounting.single", "v2.accounting")
        assert os.path.samefile(module.__file__, path) and module.__spec__.origin == module.__file__
        assert module.__spec__.loader is type(load("accounting").__loader__)
        assert sys.modules["v2.accounting.single"] is module
        del sys.modules["v2.accounting.single"]
    bare = {name: module for name, module in sys.modules.items() if name.split(".")[0] == "single"}
    assert bare == (earlier if namesake else {"single": loaded[0]})
    assert sys.modules["v2.accounting.single.sub"] is loaded[0]
    assert "v2.accounting.single.other" not in sys.modules


@pytest.mark.skipif(not importlib.util.find_spec("_testsinglephase"), reason="no test modules installed")
@pytest.mark.parametrize("how", [importlib.import_module, old_protocol])
@fresh
def test_the_interpreter_s_own_single_phase_module(tmp_path, how):
    shutil.copy(importlib.util.find_spec("_testsinglephase").origin, tmp_path)
    search_in(tmp_path)
    module = how("v2.accounting._testsinglephase")
    assert module.sum.__module__ == module.__name__ == "v2.accounting._testsinglephase"
    assert pickle.loads(pickle.dumps(module.sum)) is module.sum
    assert module.look_up_self() is module


@pytest.mark.parametrize("how", [importlib.import_module, old_protocol])
@fresh
def test_a_multi_phase_module_is_executed_once(tmp_path, how):
    finder = search_in(tmp_path)
    for name in "multi", "café":
        path = place_child(tmp_path, name)
        module = how(f"v2.accounting.{name}")
        assert (module.runs, module.__file__, module.__spec__.loader) == (1, path, finder)
        assert (module.__name__, module.__package__) == (f"v2.accounting.{name}", "v2.accounting")
        assert importlib.reload(module).runs == 1

    place_child(tmp_path, "bad_exec")
    pytest.raises(ValueError, how, "v2.accounting.bad_exec")
    assert "v2.accounting.bad_exec" not in sys.modules


@pytest.mark.skipif(not hasattr(sys, "getdlopenflags"), reason="libraries are opened by dlopen only on POSIX")
@fresh
def test_a_library_is_opened_with_the_interpreter_s_flags(tmp_path):
    import ctypes

    search_in(tmp_path)
    place_child(tmp_path, "multi")
    place_child(tmp_path, "café")
    visible = ctypes.CDLL(None)  # Finds the symbols of every library that was opened with RTLD_GLOBAL.
    load("v2.accounting.multi")
    assert not hasattr(visible, "PyInit_bad_exec")
    sys.setdlopenflags(sys.getdlopenflags() | os.RTLD_GLOBAL)
    load("v2.accounting.café")
    assert hasattr(visible, "PyInit_bad_exec")


@pytest.mark.parametrize("entry", ["", "relative"])
@fresh
def test_a_relative_directory(tmp_path, entry):
    os.chdir(tmp_path)
    place_child(tmp_path / entry, "multi")
    finder = type(load("v2.accounting").__loader__)
    load("v2.accounting").__path__.append(entry)  # As everywhere in the import system, "" is the current one.
    module = load("v2.accounting.multi")
    assert module.__spec__.loader is finder
    assert module.__file__ == os.path.join(entry, "multi" + EXTENSION_SUFFIXES[-1])


@fresh
def test_which_file_is_found(tmp_path):
    finder, parent = search_in(tmp_path), load("v2.accounting")
    for name in "multix", "multi.old", "company":
        place_child(tmp_path, name)
    assert finder.find_spec("v2.accounting.multi") is None
    assert load("v2.accounting.company").__path__

    place_child(tmp_path, "multi", EXTENSION_SUFFIXES[0])
    winner, _ = place_child(tmp_path / "b", "multi"), place_child(tmp_path / "c", "multi")
    parent.__path__ += [None, b"bytes", tmp_path / "b", str(tmp_path / "c")]
    assert finder.find_spec("v2.accounting.multi").origin is None
    assert load("v2.accounting.multi").__file__ == winner

    parent.__path__ = tuple(parent.__path__)
    assert finder.find_spec("v2.accounting.multi") is None
    del parent.__path__
    pytest.raises(AttributeError, finder.find_spec, "v2.accounting.multi")
    del sys.modules["v2.accounting"]
    assert finder.find_spec("v2.accounting.multi") is None


def takes_names_that_are_no_text():
    """Whether a file may be named with a lone surrogate: NTFS and Linux take one, Wine on Linux does not."""
    with tempfile.TemporaryDirectory() as directory:
        try:
            Path(directory, "\udc80").touch()
        except OSError:
            return False
    return True


BROKEN = [
    ("garbage", ImportError, "LoadLibraryExW '{path}' failed: "),
    ("absent", ImportError, "cannot load module {name!r}: '{path}' has no PyInit_absent"),
    ("raises", ValueError, "broken on purpose"),
    ("bad_create", ValueError, "broken on purpose"),
    ("silent", SystemError, "dynamic module '{name}' not initialized properly"),
    ("silént", SystemError, "dynamic module '{name}' not initialized properly"),
    ("no_module", SystemError, "dynamic module '{name}' not initialized properly"),
    ("unready", SystemError, "dynamic module '{name}' not initialized properly"),
]
NO_TEXT = ("\udc80", ImportError, "cannot load module {name!r} from '{path}'")


@pytest.mark.parametrize(
    "cases",
    [
        pytest.param(BROKEN, id="files"),
        pytest.param(
            [NO_TEXT],
            id="name",
            marks=pytest.mark.skipif(
                not takes_names_that_are_no_text(),
                reason="the file system refuses a lone surrogate in a name",
            ),
        ),
    ],
)
@fresh
def test_broken_files(tmp_path, cases):
    directory = tmp_path.joinpath(*["d" * 200] * (0 if os.name == "nt" else 6))
    search_in(directory)
    for child, error, message in cases:
        name, path = f"v2.accounting.{child}", place_child(directory, child)
        if child == "garbage":
            os.truncate(path, 10)
        assert str(pytest.raises(error, load, name).value).startswith(message.format(name=name, path=path))
        assert name not in sys.modules


@fresh
def test_a_child_loads_the_libraries_beside_it(tmp_path):
    search_in(tmp_path)
    shutil.copy(FIXTURES / f"dependent{EXTENSION_SUFFIXES[-1]}", tmp_path)
    missing = pytest.raises(ImportError, load, "v2.accounting.dependent").value
    assert str(missing).startswith("LoadLibraryExW '")

    shutil.copy(FIXTURES / ("helper.dll" if os.name == "nt" else "helper.so"), tmp_path)
    assert load("v2.accounting.dependent").answer == 42
