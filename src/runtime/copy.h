// Handing out constants. A body's constants are made once, so whatever is mutable in one is copied for each
// use.
#pragma once

#include "python/ref.h"

namespace runtime {

/// Makes the dict from a constant's type to the way it is copied.
void make_copy_dispatch();

/// A value equal to `constant` that shares nothing mutable with it: `constant` itself where nothing in it is.
py::Ref copy_constant(PyObject* constant);

}  // namespace runtime
