// Calls, all through the vectorcall protocol.
//
// C++ evaluates a call's arguments in no fixed order: where the order of two lookups can be seen, name their
// results first.
#pragma once

#include "python/object.h"

namespace py {

/// Names the last arguments of a call: `call(print, Keywords<"end">{}, text, end)`.
template <Literal... names>
struct Keywords {
    static PyObject* as_tuple() {
        if constexpr (sizeof...(names) == 0) {
            return nullptr;
        } else {
            static constinit Kept kept;
            return kept.get([] { return tuple(text_of<names>...); });
        }
    }
};

/// A call that does not throw for its callee's failure: it answers an empty `Ref` with the exception set.
template <Literal... names, class... Args>
Ref tail_call(PyObject* callee, Keywords<names...> keywords, const Args&... args) {
    PyObject* stack[] = {nullptr, args...};
    constexpr std::size_t count = (sizeof...(args) - sizeof...(names)) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    // The general entry checks that a result and the exception state agree, which for Python code they always
    // do.
    const vectorcallfunc enter =
        PyFunction_Check(callee) ? as<PyFunctionObject>(callee).vectorcall : PyObject_Vectorcall;
    return Ref::steal(enter(callee, stack + 1, count, keywords.as_tuple()));
}

template <Literal... names, class... Args>
Ref call(PyObject* callee, Keywords<names...> keywords, const Args&... args) {
    return own(tail_call(callee, keywords, args...).release());
}

template <class... Args>
Ref call(PyObject* callee, const Args&... args) {
    return call(callee, Keywords<>{}, args...);
}

/// `object.name`, looked up now and called later. As in the interpreter, no bound method is made for it.
class Method {
public:
    Method(PyObject* object, PyObject* name) {
        PyObject* callee = nullptr;
        if (_PyObject_GetMethod(object, name, &callee)) self_ = Ref::borrow(object);
        callee_ = own(callee);
    }

    /// What the lookup finds when `function` is a method of the type of `self` that `self` does not hide.
    static Method of_type(PyObject* function, PyObject* self) { return Method(function, self, nullptr); }

    template <Literal... names, class... Args>
    Ref operator()(Keywords<names...> keywords, const Args&... args) const {
        return self_ ? call(callee_, keywords, self_, args...) : call(callee_, keywords, args...);
    }

    template <class... Args>
    Ref operator()(const Args&... args) const {
        return (*this)(Keywords<>{}, args...);
    }

private:
    Method(PyObject* function, PyObject* self, std::nullptr_t)
        : callee_(Ref::borrow(function)), self_(Ref::borrow(self)) {}

    Ref callee_;
    Ref self_;
};

/// `object.name(args...)`
template <class... Args>
Ref call_method(PyObject* object, PyObject* name, const Args&... args) {
    return Method(object, name)(args...);
}

}  // namespace py
