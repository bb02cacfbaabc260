// Where the modules would lie if they were files: all paths start from the extension's own directory.
#pragma once

#include "loader/table.h"
#include "platform/platform.h"

#include <string>
#include <string_view>

namespace loader {

/// The system's path separator, as a str.
PyObject* separator();

/// The full path of the loaded extension file, its directory in short form.
PyObject* extension_path();
PyObject* extension_directory();

/// A path that a caller gave, a str or an `os.PathLike` that answers one; anything else is a `TypeError`.
py::Ref given_path(PyObject* path);

/// The directory, a separator and the name; the name alone when the directory is "".
py::Ref join_path(PyObject* directory, PyObject* name);

/// A dotted name with a separator for each dot.
std::string dots_to_separators(std::string_view name);

/// A package's own directory; for any other module, that of the package which holds it.
py::Ref module_directory(const Row& row);

/// The module's `__file__`.
py::Ref module_file(const Row& row);

/// A str as the operating system takes it.
platform::Path native_path(PyObject* path);

/// A path of the operating system as a str.
py::Ref path_str(const platform::Path& path);

}  // namespace loader
