#include "runtime/builtins.h"

#include "python/call.h"
#include "python/modules.h"
#include "python/type.h"

using namespace py;

namespace runtime {
namespace {

struct HeldBuiltin {
    Text name;
    bool follows_assignments;
    Kept value;
};

constinit Kept builtins_module;
constinit Kept builtins_namespace;
// In the order of `Builtin`.
constinit HeldBuiltin held[] = {{"open", true}, {"__import__", true}, {"print", true}, {"format", false}};

void set_attribute(PyObject* self, PyObject* name, PyObject* value) {
    // Released only once the module holds the new value too, since its finalizer may assign again.
    Ref replaced;
    // Python code can make further modules of this type, and they are not the builtins.
    if (self == builtins_module) {
        for (HeldBuiltin& builtin : held) {
            if (!builtin.follows_assignments || !equal(name, builtin.name)) continue;
            replaced = builtin.value.exchange(Ref::borrow(value));
            break;
        }
    }
    check(PyObject_GenericSetAttr(self, name, value));
}

// Inherits its other slots, and with them the garbage-collector flag.
PyTypeObject module_type = {
    .tp_name = "compiled_module",
    .tp_setattro = boundary<set_attribute>,
    .tp_flags = Py_TPFLAGS_BASETYPE,
};

[[noreturn]] void raise_missing(Builtin which, PyObject* name) {
    if (which == Builtin::import) raise(PyExc_ImportError, "__import__ not found");
    // With the name, as the interpreter gives it for the suggestions in its traceback.
    const Ref error =
        call(PyExc_NameError, Keywords<"name">{}, formatted("name '%U' is not defined", name), name);
    PyErr_SetObject(PyExc_NameError, error);
    propagate();
}

}  // namespace

void adopt_builtins() {
    Ref module = import_module("builtins"_s);
    // A stand-in, such as an empty module, would be kept for the life of the process, and every later
    // import would fail with it once the interpreter's own is back.
    if (!PyModule_Check(module) || PyModule_GetDict(module) != PyEval_GetBuiltins())
        raise(PyExc_TypeError, "sys.modules['builtins'] is not the interpreter's builtins module");
    module_type.tp_doc = PyModule_Type.tp_doc;
    module_type.tp_new = PyModule_Type.tp_new;
    ready_type(module_type, PyModule_Type);

    Py_SET_TYPE(module, &module_type);
    builtins_namespace.set(Ref::borrow(PyModule_GetDict(module)));
    builtins_module.set(std::move(module));
}

PyObject* builtins_dict() {
    return builtins_namespace;
}

Ref builtin(Builtin which) {
    HeldBuiltin& entry = held[static_cast<int>(which)];
    return Ref::borrow(entry.value.get([&] {
        Ref value = dict_get(builtins_namespace, entry.name);
        if (!value) raise_missing(which, entry.name);
        return value;
    }));
}

}  // namespace runtime
