#include "runtime/interpreter.h"

#include "python/object.h"

using namespace py;

namespace runtime {
namespace {

/// The runtime's marker value. It is a key in its interpreter's private dictionary, which tells that
/// interpreter even from a later one at the same address.
constinit Kept sentinel;

PyObject* interpreter_dict() {
    return PyInterpreterState_GetDict(PyInterpreterState_Get());
}

}  // namespace

void claim_interpreter() {
    if (sentinel) {
        if (in_own_interpreter()) return;
        raise(PyExc_ImportError, "this extension is already in use by another interpreter of the process");
    }
    PyObject* dict = interpreter_dict();
    if (!dict) throw std::bad_alloc();
    Ref marker = own(PyCapsule_New(&sentinel, "sentinel", nullptr));
    dict_set(dict, marker, Py_True);
    Py_SET_REFCNT(marker, _Py_IMMORTAL_REFCNT);
    sentinel.set(std::move(marker));
}

bool in_own_interpreter() {
    PyObject* dict = interpreter_dict();
    return sentinel && dict && PyDict_GetItem(dict, sentinel);
}

}  // namespace runtime
