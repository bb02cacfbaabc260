// Standard modules that the loader cannot do without. Each is imported on first use and kept; a failed import
// fails the caller, and the next use tries again.
#pragma once

#include "python/ref.h"

namespace loader {

PyObject* os_module();
PyObject* os_path();
PyObject* importlib_bootstrap();
PyObject* importlib_resources();

}  // namespace loader
