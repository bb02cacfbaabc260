"""The loader's services, through pkgutil, importlib.resources and importlib.metadata."""

import builtins
import importlib.metadata
import importlib.resources
import os
import pkgutil
import sys
from pathlib import Path
from unittest import mock

import pytest

from support import BALANCE_MODULE, MODULES, PACKAGES, fresh, load, relocate, run_script


def test_walking_the_packages_finds_every_module_in_order(finder):
    found = pkgutil.walk_packages(load("v2.accounting").__path__, "v2.accounting.")
    assert [(info.name, info.ispkg) for info in found] == [(name, name in PACKAGES) for name in MODULES[1:]]
    assert [*pkgutil.iter_modules(load("accounting").__path__)] == []
    pytest.raises(TypeError, load("v2.accounting").__loader__.iter_modules, 1)
    assert (
        finder.sys_path_hook(load("v2.accounting").__path__[0] + os.sep + os.curdir).name == "v2.accounting"
    )
    assert pytest.raises(ImportError, finder.sys_path_hook, os.curdir).value.args == ()


def test_the_hook_declines_a_path_that_it_cannot_make_absolute(tmp_path):
    """With the current directory gone, a relative path has no absolute form; imports from sys.path go on."""
    gone = tmp_path / "gone"
    gone.mkdir()
    result = run_script(f"""
        import os, sys
        import accounting, v2.accounting

        os.chdir({str(gone)!r})
        try:
            os.rmdir({str(gone)!r})
        except OSError:
            print("kept")
            sys.exit()
        hook = type(accounting.__loader__).sys_path_hook
        for path in "", "relative", b"relative", "a\\0b":
            try:
                hook(path)
            except ImportError as error:
                print(repr(error))
        print(hook(v2.accounting.__path__[0]).name)
        sys.path.insert(0, "relative")
        import colorsys
        print("completed")
    """)
    if result.stdout == "kept\n":
        pytest.skip("the system does not remove the current directory")
    declined = ["ImportError()"] * 4
    assert (result.returncode, result.stdout.splitlines()) == (
        0,
        [*declined, "v2.accounting", "completed"],
    ), result.stderr


@fresh
def test_files_beside_the_extension(tmp_path):
    relocate(tmp_path)
    directory = Path(load("v2.accounting.company.balance").__path__[0])
    (directory / "data").mkdir(parents=True)
    (directory / "data" / "é.txt").write_bytes("é\r\n".encode())

    assert pkgutil.get_data("v2.accounting.company.balance", "data/é.txt") == "é\r\n".encode()
    root = importlib.resources.files(BALANCE_MODULE)
    [file] = (root / "data").iterdir()
    assert file == root.joinpath("data", Path("é.txt")) == root.joinpath(child="data") / "é.txt"
    assert len({file, file.absolute(), str(directory / "data" / "é.txt")}) == 1 and root < file
    assert file.parent.parent == root and file.as_posix() == Path(file).as_posix()
    assert (file.exists(), file.is_file(), file.is_dir(), root.is_dir()) == (True, True, False, True)
    assert (file.read_bytes(), file.read_text("utf-8")) == ("é\r\n".encode(), "é\n")
    with importlib.resources.as_file(file) as same, file.open("r", encoding="latin-1", newline="") as opened:
        assert same is file and opened.read() == "Ã©\r\n"

    reader = load(BALANCE_MODULE).__loader__.get_resource_reader(BALANCE_MODULE)
    name = os.path.join("data", "é.txt")
    assert (reader.contents(), reader.resource_path(filename=name)) == (["data"], str(file))
    assert reader.is_resource(name) and not reader.is_resource("data")
    with reader.open_resource(name) as opened:
        assert opened.read(2) == "é".encode()


def test_what_is_not_there_and_what_is_not_allowed(finder):
    reader = finder.get_resource_reader("v2.accounting")
    root = reader.files()
    assert repr(reader) == "<vesk_resource_reader for 'v2.accounting'>"
    assert repr(root / "x") == "<vesk_resource_reader_files for package 'v2.accounting' file 'x'>"
    for error, message, action in [
        (FileNotFoundError, None, reader.contents),
        (FileNotFoundError, None, (root / "x").read_text),
        (
            RuntimeError,
            "^Requested resource reader for unhandled module v2$",
            lambda: finder.get_resource_reader("v2"),
        ),
        (AttributeError, "^readonly attribute$", lambda: setattr(root, "suffix", "")),
        (TypeError, "unsupported operand", lambda: "x" / root),
        (TypeError, None, lambda: root / b"x"),
        (TypeError, None, lambda: root.joinpath("x", child="y")),
        (TypeError, None, lambda: root.open(opener=os.open)),
        (TypeError, None, type(root)),
    ]:
        with pytest.raises(error, match=message):
            action()


def test_get_data_takes_a_path_and_nothing_else(finder, tmp_path):
    file = tmp_path / "data"
    file.write_bytes(b"in the file")
    assert finder.get_data(file) == finder.get_data(filename=str(file)) == b"in the file"

    reading, writing = os.pipe()
    os.write(writing, b"in the pipe")
    os.close(writing)
    for not_a_path in reading, True, bytes(file), None:
        pytest.raises(TypeError, finder.get_data, not_a_path)
    assert os.read(reading, 100) == b"in the pipe"  # Neither read nor closed.
    os.close(reading)


@pytest.mark.parametrize(
    "name, suffix, stem, suffixes",
    [
        ("get_pb2.py", ".py", "get_pb2", [".py"]),
        ("a.tar.gz", ".gz", "a.tar", [".tar", ".gz"]),
        (".config", ".config", ".config", []),
        ("notes.", ".", "notes.", []),
        ("README", "", "README", []),
    ],
)
def test_the_pieces_of_a_name(name, suffix, stem, suffixes):
    file = importlib.resources.files(load("v2.accounting")) / name
    assert (file.name, file.suffix, file.stem, file.suffixes) == (name, suffix, stem, suffixes)


def test_a_file_is_closed_when_reading_it_fails(finder, monkeypatch):
    root = finder.get_resource_reader("accounting").files()
    for read in root.read_text, root.read_bytes:
        file = mock.Mock(**{"read.side_effect": EOFError, "close.side_effect": OSError})
        monkeypatch.setattr(builtins, "open", mock.Mock(return_value=file))
        pytest.raises(EOFError, read)
        monkeypatch.undo()
        file.close.assert_called_once_with()


@fresh
def test_distributions():
    before = sorted(entry.name for entry in importlib.metadata.distributions())
    import probe

    assert sorted(entry.name for entry in importlib.metadata.distributions()) == before

    probe.distributions["Lab-Kit"] = ("lab", "Name: Lab-Kit\nVersion: 3.1\n", "[kit]\ntool = lab:main\n")
    found = importlib.metadata.distribution("LAB-kit")
    assert (found.version, found.read_text("top_level.txt"), found.read_text("other")) == (
        "3.1",
        "lab\n",
        None,
    )
    assert found.locate_file("x") == os.path.join(importlib.import_module("lab").__path__[0], "x")
    assert [entry.value for entry in importlib.metadata.entry_points(group="kit")] == ["lab:main"]
    assert "vesk_distribution_patch" not in sys.modules

    probe.distributions["stray"] = ("nowhere", "", "")
    assert importlib.metadata.version("Lab-Kit") == "3.1"
    with pytest.raises(RuntimeError, match="^cannot locate package 'nowhere' associated with metadata$"):
        importlib.metadata.version("stray")
