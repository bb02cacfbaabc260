#include "python/object.h"

namespace py {

std::optional<std::string_view> utf8(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
        return std::string_view(data, static_cast<std::size_t>(size));
    }
    except(PyExc_UnicodeEncodeError);
    return std::nullopt;
}

DottedName::DottedName(PyObject* name) {
    const Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, check(PyUnicode_GetLength(name)), -1);
    if (dot >= 0) parent = slice(name, 0, dot);
    last = slice(name, dot + 1);
}

}  // namespace py
