// The interpreter's private frame layout, which is the same in every 3.12 release. Include this sparingly.
#pragma once

#include "python/ref.h"

#if PY_VERSION_HEX < 0x030C0000 || PY_VERSION_HEX >= 0x030D0000
#error "This extension relies on the frame layout of CPython 3.12."
#endif

#define Py_BUILD_CORE
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE
