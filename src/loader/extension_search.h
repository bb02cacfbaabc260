// Looking for extension-module files that somebody has put into the directories of our packages.
#pragma once

#include "python/ref.h"

namespace loader {

/// Whether `name` is the child of a package of the table and has a file in that package's `__path__`. The
/// file is recorded for `found_extension_file`.
bool search_extension_file(PyObject* name);

/// The path that the latest successful search for `name` recorded; empty when there was none.
py::Ref found_extension_file(PyObject* name);

}  // namespace loader
