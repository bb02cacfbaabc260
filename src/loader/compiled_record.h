// `__compiled__`: the one record, shared by all modules, that describes the build.
#pragma once

#include "python/ref.h"

namespace loader {

/// `main` is the name under which the extension was imported.
void make_compiled_record(PyObject* main);

PyObject* compiled_record();

}  // namespace loader
