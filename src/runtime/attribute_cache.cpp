#include "runtime/attribute_cache.h"

#include "runtime/internals.h"

#include <utility>

using namespace py;

namespace runtime {
namespace {

/// The version tag that proves `type` unchanged, or 0. A type gets one when the interpreter first looks a
/// name up in it, and loses it on any change to it or to its bases; no tag is ever given twice.
std::uint32_t version_of(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

}  // namespace

// AttributeStore

void AttributeStore::operator()(PyObject* object, const Text& name, PyObject* value) {
    if (version_ != 0 && Py_TYPE(object)->tp_version_tag == version_) {
        if (PyObject** values = internal::inline_values(object)) {
            if (PyObject* old = std::exchange(values[index_], Py_NewRef(value))) {
                Py_DECREF(old);
            } else {
                internal::note_insertion(values, index_);
            }
            return;
        }
    }
    set_attr(object, name, value);
    learn(Py_TYPE(object), name);
}

/// The store goes to the instance itself as long as nothing of the type's takes it over: its own
/// `__setattr__`, or a class attribute of that name, which may be a descriptor.
void AttributeStore::learn(PyTypeObject* type, PyObject* name) {
    version_ = 0;
    const internal::SharedKeys* keys = internal::SharedKeys::of(type);
    if (!keys || type->tp_setattro != PyObject_GenericSetAttr || _PyType_Lookup(type, name)) return;
    const Py_ssize_t index = keys->index_of(name);
    if (index < 0) return;
    index_ = index;
    version_ = version_of(type);
}

// MethodLookup

Method MethodLookup::operator()(PyObject* object) {
    if (version_ != 0 && Py_TYPE(object)->tp_version_tag == version_ && !shadowed_in(object)) {
        return Method::of_type(method_, object);
    }
    Method found(object, name_);
    // The lookup may have run code that gave the object another type and freed the one it had.
    learn(Py_TYPE(object));
    return found;
}

/// Whether the instance may hold an attribute of the name: an answer of "no" must be certain.
bool MethodLookup::shadowed_in(PyObject* object) const {
    if (!keys_) return false;
    PyObject** values = internal::inline_values(object);
    if (!values) return true;
    if (index_ >= 0) return values[index_] != nullptr;
    return static_cast<const internal::SharedKeys*>(keys_)->count != key_count_;
}

/// The lookup ends in the type when the type's attribute is a function or the like, which the instance's
/// own attribute of that name would hide.
void MethodLookup::learn(PyTypeObject* type) {
    version_ = 0;
    if (type->tp_getattro != PyObject_GenericGetAttr) return;
    PyObject* found = _PyType_Lookup(type, name_);
    if (!found || !PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) return;

    const internal::SharedKeys* keys = internal::SharedKeys::of(type);
    if (!keys && type->tp_dictoffset != 0) return;  // Its instances keep a dict elsewhere.
    keys_ = keys;
    index_ = keys ? keys->index_of(name_) : -1;
    key_count_ = keys ? keys->count : 0;
    method_ = found;
    version_ = version_of(type);
}

}  // namespace runtime
