// `vesk_resource_reader_files`: the path object that `importlib.resources.files` answers for our modules.
#pragma once

#include "loader/table.h"

namespace loader {

/// `path` is a str: absolute, or relative to the row's module directory, for which "" stands.
py::Ref new_traversable(const Row& row, PyObject* path);

}  // namespace loader
