// The package `accounting` itself.
#pragma once

#include "loader/table.h"

namespace accounting {

/// A package body that first makes sure of the start-up. `row`, to which its loader is bound, may be null.
py::Ref package_body(PyThreadState* thread, PyObject* module, loader::Row* row);

}  // namespace accounting
