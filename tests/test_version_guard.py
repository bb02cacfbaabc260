"""The check of the gRPC runtime's version, in the companion modules and the service module."""

import sys
import warnings

import pytest

from support import MODULES, SERVICE_MODULE, compiled_entries, load, raiser

COMPANION = "v2.accounting.company.balance.get_pb2_grpc"
COMPARISON = "grpc._utilities.first_version_is_lower"


def test_a_current_runtime_passes_in_silence(rerun):
    module = rerun(COMPANION)
    assert {name: value for name, value in vars(module).items() if not name.startswith("__")} == {
        "grpc": sys.modules["grpc"],
        "warnings": warnings,
        "GRPC_GENERATED_VERSION": "1.64.3",
        "GRPC_VERSION": module.grpc.__version__,
        "EXPECTED_ERROR_RELEASE": "1.65.0",
        "SCHEDULED_RELEASE_DATE": "June 25, 2024",
        "_version_not_supported": False,
        "first_version_is_lower": module.grpc._utilities.first_version_is_lower,
    }


def test_an_old_runtime_makes_each_module_warn(rerun, monkeypatch):
    monkeypatch.setattr("grpc.__version__", "1.60.0")
    for name in [name for name in MODULES if name.endswith("_grpc")]:
        with pytest.warns(RuntimeWarning) as caught:
            rerun(name)
        [warning] = caught
        assert (warning.filename, warning.lineno) == (
            load(name).__file__,
            38 if name == SERVICE_MODULE else 20,
        )
        assert str(warning.message) == (
            "The grpc package installed is at version 1.60.0, but the generated code in"
            f" {name.replace('.', '/')}.py depends on grpcio>=1.64.3. Please upgrade your grpc module to"
            " grpcio>=1.64.3 or downgrade your generated code using grpcio-tools<=1.60.0. This warning will"
            " become an error in 1.65.0, scheduled for release on June 25, 2024."
        )


@pytest.mark.parametrize("present", [False, True])
def test_an_import_error_of_the_comparison_warns(rerun, monkeypatch, present):
    monkeypatch.setattr(COMPARISON, raiser(ModuleNotFoundError())) if present else monkeypatch.delattr(
        COMPARISON
    )
    with pytest.warns(RuntimeWarning):
        module = rerun(COMPANION)
    assert module._version_not_supported is True and hasattr(module, "first_version_is_lower") == present


def unbind(name):
    """A comparison that finds the runtime too old, and takes a name away from the module that calls it."""
    return lambda *versions: [sys._getframe(1).f_globals.pop(name)]


@pytest.mark.parametrize("name, lower_by", [(COMPANION, 0), (SERVICE_MODULE, 18)])
@pytest.mark.parametrize(
    "comparison, error, line",
    [
        (raiser(ValueError()), ValueError, 15),
        (lambda *versions: True, RuntimeWarning, 20),  # The suite turns warnings into errors.
        (unbind("warnings"), NameError, 20),
        (unbind("GRPC_VERSION"), NameError, 21),
        (unbind("GRPC_GENERATED_VERSION"), NameError, 23),
        (unbind("SCHEDULED_RELEASE_DATE"), NameError, 27),
    ],
)
def test_any_other_error_fails_the_import(rerun, monkeypatch, name, lower_by, comparison, error, line):
    monkeypatch.setattr(COMPARISON, comparison)
    with pytest.raises(error) as caught:
        rerun(name)
    assert compiled_entries(caught.value)[0] == (f"<module {name}>", line + lower_by)
