// `sys.modules`, and imports for the extension's own needs.
#pragma once

#include "python/object.h"

namespace py {

/// `sys.modules.get(name)`; empty when there is no entry.
inline Ref loaded_module(PyObject* name) {
    return dict_get(PyImport_GetModuleDict(), name);
}

inline void enter_module(PyObject* name, PyObject* module) {
    dict_set(PyImport_GetModuleDict(), name, module);
}

/// Takes an entry out of `sys.modules`. Never fails, and leaves a pending exception as it is.
inline void forget_module(PyObject* name) {
    keeping_error([&] { check(PyDict_DelItem(PyImport_GetModuleDict(), name)); });
}

/// The module of a dotted name, imported without the help of the builtin `__import__`.
inline Ref import_module(PyObject* name) {
    // Any from-list makes the answer the module itself rather than its top-level package.
    return own(PyImport_ImportModuleLevelObject(name, nullptr, nullptr, tuple("__name__"_s), 0));
}

}  // namespace py
