#include "runtime/interpreter.h"

#include "python/object.h"
#include "runtime/internals.h"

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

void find_exit_note() {
    const internal::RuntimeHead& head = internal::_PyRuntime;
    const bool as_expected = head.initialized == 1 && head.preinitializing == 0 && head.preinitialized == 1 &&
                             head.core_initialized == 1 && head.fully_initialized == 1;
    if (as_expected && head.finalizing.load() == 0 && !_Py_IsFinalizing()) exit_note = &head.finalizing;
}

bool in_own_interpreter() {
    PyObject* dict = interpreter_dict();
    return sentinel && dict && PyDict_GetItem(dict, sentinel);
}

}  // namespace runtime
