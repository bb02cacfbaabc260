// Code objects for native bodies. They give frames, tracebacks and `inspect` their names and lines; nobody
// needs to run them.
#pragma once

#include "python/ref.h"

namespace runtime {

/// The most local variables, parameters included, that a native body can have.
inline constexpr int max_locals = 10;

struct CodeSpec {
    PyObject* file;
    PyObject* name;
    PyObject* qualified_name = nullptr;  ///< The name itself when not given.
    int first_line = 1;
    int last_line = 1;
    PyObject* variables = nullptr;  ///< A tuple of names, parameters first.
    int parameter_count = 0;
    int flags = 0;
};

/// Instruction n of the code stands for the line `first_line + n`. When run, it raises `RuntimeError`.
py::Ref make_code(const CodeSpec& spec);

}  // namespace runtime
