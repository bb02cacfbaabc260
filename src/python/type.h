// Defining types and builtin functions.
#pragma once

#include "python/error.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace py {

/// Readies a static type as an immutable subtype of `base`. Python can instantiate it only if it has a
/// `tp_new` of its own. Does nothing the second time.
inline void ready_type(PyTypeObject& type, PyTypeObject& base = PyBaseObject_Type) {
    if (type.tp_flags & Py_TPFLAGS_READY) return;
    as_object(&type)->ob_refcnt = _Py_IMMORTAL_REFCNT;
    Py_SET_TYPE(&type, &PyType_Type);
    type.tp_base = &base;
    type.tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    if (!type.tp_new) type.tp_flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    check(PyType_Ready(&type));
}

/// A zeroed instance, tracked by the garbage collector if its type is.
inline Ref allocate(PyTypeObject& type) {
    return own(PyType_GenericAlloc(&type, 0));
}

/// `tp_traverse` for a type that holds no references.
inline int visit_nothing(PyObject*, visitproc, void*) {
    return 0;
}

/// The method-table entry for `function(self)` or `function(self, args, kwargs)`.
template <auto function>
PyMethodDef method_def(const char* name, int flags = 0, const char* doc = nullptr) {
    if constexpr (std::is_invocable_v<decltype(function), PyObject*>) {
        return {name, [](PyObject* self, PyObject*) { return boundary<function>(self); }, METH_NOARGS | flags,
                doc};
    } else {
        return {name, _PyCFunction_CAST(boundary<function>), METH_VARARGS | METH_KEYWORDS | flags, doc};
    }
}

/// The attribute-table entry for `function(self)`.
template <Ref (*function)(PyObject*)>
constexpr PyGetSetDef getter_def(const char* name, setter set = nullptr) {
    return {name, [](PyObject* self, void*) { return boundary<function>(self); }, set, nullptr, nullptr};
}

/// The arguments of a call, one for each keyword name, by a format of "O" units. One that is not given is
/// null.
template <class... Names>
auto parse(PyObject* args, PyObject* kwargs, const char* format, Names... names) {
    std::array<PyObject*, sizeof...(names)> values{};
    // Arguments given by position alone need no parser, "O" units taking any object, unless the format makes
    // some of them keyword-only.
    const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    const char* optional = std::strchr(format, '|');
    const std::size_t required = optional ? static_cast<std::size_t>(optional - format) : values.size();
    const bool by_position = (!kwargs || PyDict_GET_SIZE(kwargs) == 0) && !std::strchr(format, '$');
    if (by_position && required <= given && given <= values.size()) {
        std::copy_n(&PyTuple_GET_ITEM(args, 0), given, values.begin());
        return values;
    }
    const char* keywords[] = {names..., nullptr};
    const auto fill = [&](auto&... value) {
        return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &value...);
    };
    if (!std::apply(fill, values)) propagate();
    return values;
}

/// Recycles up to `capacity` released instances of a garbage-collected type.
template <std::size_t capacity>
class FreeList {
public:
    /// An untracked instance, whose fields hold whatever they held.
    PyObject* take(PyTypeObject& type) {
        if (size_ == 0) return own(PyObject_GC_New(PyObject, &type)).release();
        PyObject* object = objects_[--size_];
        _Py_NewReference(object);
        return object;
    }

    /// Takes back an untracked instance that holds no references.
    void give(PyObject* object) {
        if (size_ == capacity) {
            PyObject_GC_Del(object);
        } else {
            objects_[size_++] = object;
        }
    }

private:
    std::array<PyObject*, capacity> objects_{};
    std::size_t size_ = 0;
};

}  // namespace py
