// Failures. The Python exception stays in the thread state while an empty C++ exception carries control to
// the nearest `attempt`, the one place that catches.
#pragma once

#include "python/ref.h"

#include <new>
#include <type_traits>

namespace py {

/// Thrown when, and only when, a Python exception is pending.
struct Error {};

/// Leaves with the pending exception.
[[noreturn]] inline void propagate() {
    throw Error{};
}

/// Takes over the new reference that a C API call answered; null is its failure.
inline Ref own(PyObject* result) {
    if (!result) [[unlikely]]
        propagate();
    return Ref::steal(result);
}

/// Passes on the status that a C API call answered; a negative one is its failure.
template <class Status>
Status check(Status status) {
    if (status < 0) [[unlikely]]
        propagate();
    return status;
}

/// An argument in the form that may pass through C's "...".
template <class T>
auto vararg(const T& value) {
    if constexpr (std::is_class_v<T>) {
        return static_cast<PyObject*>(value);
    } else {
        return value;
    }
}

/// Raises `type` with a message in the notation of `PyUnicode_FromFormat`.
template <class... Args>
[[noreturn]] void raise(PyObject* type, const char* format, const Args&... args) {
    PyErr_Format(type, format, vararg(args)...);
    propagate();
}

/// Runs `action`; false means that it failed and its exception is pending.
///
/// Callers handle the failure after the return and not in a `catch` block, where running Python code is
/// unsafe: a greenlet switch there would confuse the C++ runtime's per-thread list of caught exceptions.
template <class Action>
[[nodiscard]] bool attempt(Action&& action) {
    try {
        action();
        return true;
    } catch (const Error&) {
        return false;
    } catch (const std::bad_alloc&) {
        // Reported below.
    }
    PyErr_NoMemory();
    return false;
}

/// Clears the pending exception if it is a `type`, and otherwise leaves with it.
inline void except(PyObject* type) {
    if (!PyErr_ExceptionMatches(type)) propagate();
    PyErr_Clear();
}

/// Runs `action` and discards the `type` that it may raise; false means that it did raise.
template <class Action>
bool suppress(PyObject* type, Action&& action) {
    if (attempt(action)) return true;
    except(type);
    return false;
}

/// Runs `action` with the pending exception, if any, set aside. A failure of `action` itself is discarded.
template <class Action>
void keeping_error(Action&& action) {
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    if (!attempt(action)) PyErr_Clear();
    PyErr_SetRaisedException(pending.release());
}

/// Runs `action`; when it fails, runs `clean_up` and leaves with the first exception.
template <class Action, class CleanUp>
void on_failure(Action&& action, CleanUp&& clean_up) {
    if (attempt(action)) return;
    keeping_error(clean_up);
    propagate();
}

namespace detail {

template <auto function>
struct Boundary;

template <class... Args, Ref (*function)(Args...)>
struct Boundary<function> {
    static PyObject* enter(Args... args) {
        PyObject* result = nullptr;
        return attempt([&] { result = function(args...).release(); }) ? result : nullptr;
    }
};

template <class... Args, void (*function)(Args...)>
struct Boundary<function> {
    static int enter(Args... args) {
        return attempt([&] { function(args...); }) ? 0 : -1;
    }
};

}  // namespace detail

/// `function` as the interpreter calls it: a `Ref` becomes a new reference or null, `void` becomes 0 or -1.
/// A function may also fail without a throw, by answering an empty `Ref` with the exception set.
template <auto function>
inline constexpr auto boundary = &detail::Boundary<function>::enter;

}  // namespace py
