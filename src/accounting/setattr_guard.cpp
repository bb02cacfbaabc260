#include "accounting/setattr_guard.h"

#include "accounting/module_table.h"
#include "python/object.h"
#include "runtime/interpreter.h"

using namespace py;

namespace accounting {
namespace {

setattrofunc saved_setter = nullptr;
constinit Kept kept_file;

void module_setattr_guard(PyObject* object, PyObject* name, PyObject* value) {
    // The guard is about plain modules only. A static subtype that was readied while it stood has inherited
    // it for good, and other interpreters share the module type.
    if (Py_IS_TYPE(object, &PyModule_Type) && PyModule_Type.tp_setattro == boundary<module_setattr_guard> &&
        runtime::in_own_interpreter()) {
        PyModule_Type.tp_setattro = saved_setter;

        const Ref package = Ref::borrow(package_row().current_module);
        if (kept_file) dict_set(PyModule_GetDict(package), "__file__"_s, kept_file);
        if (object == package && PyUnicode_Check(name) && PyUnicode_Compare(name, "__spec__"_s) == 0) return;
    }
    check(saved_setter(object, name, value));
}

}  // namespace

void install_setattr_guard() {
    kept_file.set(dict_get(PyModule_GetDict(package_row().current_module), "__file__"_s));
    if (PyModule_Type.tp_setattro == boundary<module_setattr_guard>) return;
    saved_setter = std::exchange(PyModule_Type.tp_setattro, boundary<module_setattr_guard>);
}

}  // namespace accounting
