// `compiled_frame`: the frames in which native bodies run. They stand on the thread's frame stack like the
// interpreter's own, so tracebacks, warnings, debuggers and profilers see them. Setting `f_lineno` is
// refused with the interpreter's `ValueError`, since a native body cannot jump.
#pragma once

#include "python/object.h"
#include "runtime/lookup.h"

#include <cassert>
#include <span>

namespace runtime {

void ready_frame_type();

/// The frame object `depth` levels out from the running frame if it is a `compiled_frame`; otherwise null.
PyObject* compiled_frame_at(Py_ssize_t depth);

/// The thread's current frame from construction to destruction. When it ends with an exception pending, it
/// adds its entry to that exception's traceback. A frame object that outlives it keeps its caller's frame
/// object as `f_back`.
class Frame {
public:
    /// A module or class body, whose locals are the mapping `locals`. `code` comes from `make_code`.
    Frame(PyThreadState* thread, PyObject* code, PyObject* globals, PyObject* locals);
    /// A function call, whose first local variables are `arguments`.
    Frame(PyThreadState* thread, PyObject* code, PyObject* globals, std::span<PyObject* const> arguments);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    /// A failure from here on is reported for `line`.
    void step(int line) { failure_line_ = line; }

    /// As `step`, and `line` becomes the current line, the one that called code sees.
    void at(int line) {
        assert(line >= code_->co_firstlineno && line - code_->co_firstlineno < Py_SIZE(code_));
        step(line);
        *instruction_ = _PyCode_CODE(code_) + (line - code_->co_firstlineno);
    }

    int current_line() const {
        return code_->co_firstlineno + static_cast<int>(*instruction_ - _PyCode_CODE(code_));
    }

    /// Reads a module-level name: the globals, then the builtins, else `NameError`.
    py::Ref global(PyObject* name) const;
    py::Ref global(const Name& name) const {
        PyObject* value = name.find_in(globals_);
        return value ? py::Ref::borrow(value) : global(static_cast<PyObject*>(name));
    }

    /// `<global>.<name>` if the module-level name is found in the globals and is a plain module that has the
    /// attribute; otherwise null.
    PyObject* find_global_attr(const Name& global, const Name& name) const {
        PyObject* module = global.find_in(globals_);
        return module ? find_in_module(module, name) : nullptr;
    }

    /// `<global>.<name>`, where the module-level name is likely to be a module.
    py::Ref global_attr(const Name& global, const Name& name) const {
        PyObject* value = find_global_attr(global, name);
        return value ? py::Ref::borrow(value) : module_attr(this->global(global), name);
    }

    /// Binds a module-level name.
    void bind(PyObject* name, PyObject* value) const { py::dict_set(globals_, name, value); }

    PyObject* local(int index) const { return locals_[index]; }
    void set_local(int index, py::Ref value) {
        py::Ref::steal(std::exchange(locals_[index], value.release()));
    }

    PyThreadState* thread() const { return thread_; }
    PyObject* globals() const { return globals_; }
    PyObject* file() const { return code_->co_filename; }
    PyObject* name() const { return code_->co_name; }
    bool is_module() const;

    /// Puts this frame at the head of the pending exception's traceback, unless it is there already.
    void add_traceback_entry() const;

private:
    py::Ref object_;
    PyThreadState* thread_;
    PyCodeObject* code_;
    PyObject* globals_;
    PyObject** locals_;
    _Py_CODEUNIT** instruction_;
    int failure_line_;
};

}  // namespace runtime
