// `compiled_function` and `compiled_method`: native bodies that are functions to their users. Both extend the
// interpreter's own layouts, so they inherit every attribute and pass `inspect.isfunction` and `ismethod`.
#pragma once

#include "runtime/frame.h"

#include <cstddef>

namespace runtime {

extern PyTypeObject function_type;
extern PyTypeObject method_type;

void ready_function_types();

/// Runs in `frame`, whose first locals are the parameters. `variant` tells apart functions that share a body.
/// It fails by a throw, or by answering an empty `Ref` with the exception set.
using FunctionBody = py::Ref (*)(Frame& frame, std::size_t variant);

struct FunctionSpec {
    PyObject* code;  ///< From `make_code`. It gives the names and the parameters, and must never be freed.
    FunctionBody body;
    std::size_t variant = 0;
    PyObject* defaults = nullptr;  ///< A constant tuple.
};

/// What a `def` statement makes in the module whose namespace is `globals`.
py::Ref make_function(const FunctionSpec& spec, PyObject* globals);

}  // namespace runtime
