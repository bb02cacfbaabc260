// `sys.modules`, and imports for the extension's own needs.
#pragma once

#include "python/object.h"

#include <type_traits>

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

/// What `use` answers for a module that `import` answers on first use. The module is kept from the first use
/// that succeeds, so that one which cannot serve, such as an empty module put into `sys.modules`, is imported
/// again the next time.
template <class Import, class Use>
auto using_module(Kept& kept, Import&& import, Use&& use) {
    if (kept) return use(static_cast<PyObject*>(kept));
    const Ref module = import();
    if constexpr (std::is_void_v<decltype(use(static_cast<PyObject*>(module)))>) {
        use(static_cast<PyObject*>(module));
        kept.get([&] { return module; });
    } else {
        auto result = use(static_cast<PyObject*>(module));
        kept.get([&] { return module; });
        return result;
    }
}

/// The same for the module `name`, imported without the help of the builtin `__import__`.
template <class Use>
auto using_module(Kept& kept, PyObject* name, Use&& use) {
    return using_module(kept, [&] { return import_module(name); }, use);
}

/// `sys.<name>`, or empty when `sys` has none. Unlike `PySys_GetObject`, it makes no str of the name, which
/// can fail for want of memory; the interpreter drops any error of the lookup itself.
inline Ref sys_attr(PyObject* name) {
    return Ref::borrow(_PySys_GetAttr(PyThreadState_Get(), name));
}

}  // namespace py
