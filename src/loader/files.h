// Reading files through the builtin `open`.
#pragma once

#include "python/ref.h"

namespace loader {

/// An unbuffered binary file object.
py::Ref open_binary(PyObject* path);

/// All of a file object's content. The file is closed afterwards, whether or not it could be read.
py::Ref read_and_close(PyObject* file);

inline py::Ref read_bytes(PyObject* path) {
    return read_and_close(open_binary(path));
}

}  // namespace loader
