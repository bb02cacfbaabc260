#include "runtime/copy.h"

#include "python/object.h"

#include <algorithm>

using namespace py;

namespace runtime {
namespace {

/// From type to a capsule holding its `Copy`, or to None for a type that is never copied.
constinit Kept dispatch;

using Copy = Ref (*)(PyObject*);

Ref copy_dict(PyObject* dict) {
    Ref copy = new_dict();
    for (PyObject* key : Items(dict)) dict_set(copy, key, copy_constant(item(dict, key)));
    return copy;
}

Ref copy_list(PyObject* values) {
    Ref copy = new_list();
    for (PyObject* value : Items(values)) append(copy, copy_constant(value));
    return copy;
}

Ref copy_tuple(PyObject* values) {
    Ref copy = own(PyList_AsTuple(copy_list(values)));
    return std::ranges::equal(Items(values), Items(copy)) ? Ref::borrow(values) : copy;
}

Ref copy_set(PyObject* set) {
    return own(PySet_New(set));
}

Ref copy_bytearray(PyObject* bytes) {
    return own(PyByteArray_FromObject(bytes));
}

Ref copy_generic_alias(PyObject* alias) {
    return own(Py_GenericAlias(attr(alias, "__origin__"_s), copy_constant(attr(alias, "__args__"_s))));
}

}  // namespace

void make_copy_dispatch() {
    Ref table = new_dict();

    const auto copied = [&](PyTypeObject& type, Copy copy) {
        dict_set(table, as_object(&type),
                 own(PyCapsule_New(reinterpret_cast<void*>(copy), nullptr, nullptr)));
    };
    copied(PyDict_Type, copy_dict);
    copied(PyList_Type, copy_list);
    copied(PyTuple_Type, copy_tuple);
    copied(PySet_Type, copy_set);
    copied(PyByteArray_Type, copy_bytearray);
    copied(Py_GenericAliasType, copy_generic_alias);

    const Ref a_union = own(PyNumber_Or(as_object(&PyFloat_Type), as_object(&PyTuple_Type)));
    for (PyTypeObject* type :
         {Py_TYPE(a_union), &PyBytes_Type, &PyUnicode_Type, &PyLong_Type, Py_TYPE(Py_None), &PyBool_Type,
          &PyFloat_Type, &PyRange_Type, &PyType_Type, &PySlice_Type, &PyComplex_Type, &PyCFunction_Type,
          Py_TYPE(Py_Ellipsis), Py_TYPE(Py_NotImplemented), &PyFrozenSet_Type}) {
        dict_set(table, as_object(type), Py_None);
    }
    dispatch.set(std::move(table));
}

Ref copy_constant(PyObject* constant) {
    const Ref how = item(dispatch, as_object(Py_TYPE(constant)));
    if (how == Py_None) return Ref::borrow(constant);
    return reinterpret_cast<Copy>(PyCapsule_GetPointer(how, nullptr))(constant);
}

}  // namespace runtime
