// Distribution metadata carried inside the extension, for `importlib.metadata`.
#pragma once

#include "python/ref.h"

namespace loader {

/// Makes the table, empty.
void make_distribution_table();

/// A dict from distribution name to (package name, metadata text, entry-points text).
PyObject* distribution_table();

/// A list of the table's distributions with this name, in any case of letters; of all of them for None.
py::Ref distributions_named(PyObject* name);

}  // namespace loader
