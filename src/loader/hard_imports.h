// Standard modules that the loader cannot do without. Each is imported on first use and kept from the first
// use that succeeds; a failed use fails the caller, and the next use imports the module again.
#pragma once

#include "python/ref.h"

namespace loader {

/// `os`, kept together with its `path`.
PyObject* os_module();
PyObject* os_path();

/// `importlib._bootstrap._spec_from_module(module)`, the function looked up anew at each call.
py::Ref spec_from_module(PyObject* module);
/// `importlib._bootstrap.ModuleSpec`, kept.
PyObject* module_spec_type();

PyObject* importlib_resources();

}  // namespace loader
