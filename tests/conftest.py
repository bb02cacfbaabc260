import sys
import types

import pytest

from support import MODULES, SERVICE_MODULE, load


@pytest.fixture
def service():
    return load(SERVICE_MODULE)


@pytest.fixture
def finder():
    """The loader type, whose import methods are static."""
    return type(load("accounting").__loader__)


@pytest.fixture
def rerun(finder):
    """Runs a row's body on a throwaway module, and answers that module."""

    def run(name):
        original, module = load(name), types.ModuleType(name)
        try:
            return finder.exec_module(module)
        finally:
            sys.modules[name] = original
            setattr(sys.modules[original.__package__], name.rpartition(".")[2], original)

    for name in MODULES:
        load(name)
    return run
