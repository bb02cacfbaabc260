// Standard modules that the loader cannot do without. Each is imported on first use and kept.
#pragma once

#include "python/ref.h"

namespace loader {

/// A failure of either import prints a line through the builtin `print` and aborts the process.
PyObject* os_module();
PyObject* importlib_resources();

PyObject* os_path();
PyObject* importlib_bootstrap();

}  // namespace loader
