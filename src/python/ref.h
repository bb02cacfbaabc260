// Ownership of Python objects. A `Ref` or a `Kept` owns; a raw `PyObject*` is always borrowed.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace py {

/// A note of the interpreter's exit that is never clear.
inline constexpr std::atomic<std::uintptr_t> never_clear{1};

/// The interpreter's own note that it has begun to exit, once the runtime has found it. Until then
/// `never_clear`, which leaves the answer to the interpreter's function.
inline constinit const std::atomic<std::uintptr_t>* exit_note = &never_clear;

/// True on a thread that the exiting interpreter is ending. It does so by unwinding the thread's stack
/// without the interpreter lock, so every destructor that touches Python must ask this first.
inline bool thread_is_ending() {
    return exit_note->load(std::memory_order_relaxed) != 0 && _Py_IsFinalizing() &&
           !_PyThreadState_UncheckedGet();
}

/// Releases the last reference to an object. Never unwinds, whatever the object's finalizer does.
void destroy(PyObject* object);

/// One strong reference, or none.
class Ref {
public:
    Ref() = default;
    Ref(const Ref& other) : object_(Py_XNewRef(other.object_)) {}
    Ref(Ref&& other) noexcept : object_(other.release()) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (!object_ || thread_is_ending()) return;
        if (Py_REFCNT(object_) == 1) {
            destroy(object_);
        } else {
            Py_DECREF(object_);
        }
    }

    static Ref steal(PyObject* object) { return Ref(object); }
    static Ref borrow(PyObject* object) { return Ref(Py_XNewRef(object)); }

    operator PyObject*() const { return object_; }
    [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }

private:
    explicit Ref(PyObject* object) : object_(object) {}

    PyObject* object_ = nullptr;
};

/// A strong reference in static storage. It has no destructor, since it outlives the interpreter.
class Kept {
public:
    operator PyObject*() const { return object_; }

    void set(Ref value) { const Ref replaced = exchange(std::move(value)); }

    /// Puts `value` in place, and hands back the object that it replaces for the caller to release once the
    /// finalizer that this may run can find nothing half done.
    [[nodiscard]] Ref exchange(Ref value) { return Ref::steal(std::exchange(object_, value.release())); }

    /// The object, which `make` provides on first use.
    template <class Make>
    PyObject* get(Make make) {
        if (!object_) [[unlikely]] {
            Ref made = make();
            if (!object_) object_ = made.release();  // `make` may have let another thread get here first.
        }
        return object_;
    }

private:
    PyObject* object_ = nullptr;
};

inline Ref none() {
    return Ref::borrow(Py_None);
}

inline Ref boolean(bool value) {
    return Ref::borrow(value ? Py_True : Py_False);
}

/// Views an object as the struct that its type lays out.
template <class Layout>
Layout& as(PyObject* object) {
    return *reinterpret_cast<Layout*>(object);
}

template <class Layout>
PyObject* as_object(Layout* layout) {
    return reinterpret_cast<PyObject*>(layout);
}

}  // namespace py
