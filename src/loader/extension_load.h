// Loading an extension-module file, of either form of initialisation.
#pragma once

#include "python/ref.h"

namespace loader {

/// Loads the file at `path` as the module `name` and enters it into `sys.modules`. The execution slots of a
/// multi-phase module are left for `execute_definition`.
py::Ref load_extension_file(PyObject* name, PyObject* path);

/// Runs the execution slots of an extension module, unless they have run.
void execute_definition(PyObject* module);

}  // namespace loader
