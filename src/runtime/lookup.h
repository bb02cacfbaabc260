// Fast reads of module-level names and module attributes, for the bodies that run on every call.
#pragma once

#include "python/object.h"

#include <cstdint>

namespace runtime {

/// A name that remembers what it found last time, and in which version of which dictionary. The interpreter
/// gives a dictionary a version never used before whenever it changes, so no rebinding can go unseen.
class Name {
public:
    constexpr Name(const char* text) : text_(text) {}

    operator PyObject*() const { return text_; }

    /// The value under this name, or null when it is not there or when `dict` has a key that is no str: the
    /// caller then takes the generic path, which may run code.
    PyObject* find_in(PyObject* dict) const {
        if (version_of(dict) != version_) [[unlikely]]
            learn(dict);
        return value_;
    }

private:
    /// Looks the name up in `dict` afresh, unless that could run code.
    void learn(PyObject* dict) const;

    static std::uint64_t version_of(PyObject* dict) {
        _Py_COMP_DIAG_PUSH;
        _Py_COMP_DIAG_IGNORE_DEPR_DECLS;  // Deprecated in 3.12, and kept up by all its releases.
        return py::as<PyDictObject>(dict).ma_version_tag;
        _Py_COMP_DIAG_POP;
    }

    py::Text text_;
    mutable std::uint64_t version_ = 0;
    mutable PyObject* value_ = nullptr;  ///< Borrowed from that version of the dictionary.
};

/// `object.name` if `object` is a plain module that has it, and otherwise null. `name` must not be a special
/// name.
inline PyObject* find_in_module(PyObject* object, const Name& name) {
    if (!PyModule_CheckExact(object)) return nullptr;
    char* dict_field = reinterpret_cast<char*>(object) + PyModule_Type.tp_dictoffset;
    return name.find_in(*reinterpret_cast<PyObject**>(dict_field));
}

/// `object.name`, where `object` is likely to be a module.
inline py::Ref module_attr(PyObject* object, const Name& name) {
    PyObject* value = find_in_module(object, name);
    return value ? py::Ref::borrow(value) : py::attr(object, name);
}

}  // namespace runtime
