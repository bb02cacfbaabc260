// What every module body does before its own statements: it gives the module the attributes of one that was
// loaded from a source file, and opens the module's frame.
#pragma once

#include "loader/table.h"
#include "runtime/frame.h"

namespace loader {

class ModuleSetup {
public:
    /// Sets the attributes that come before the frame, `__package__` to `__file__`.
    ModuleSetup(PyThreadState* thread, PyObject* module, Row& row)
        : ModuleSetup(thread, module, row, &row, false) {}
    /// The same for the extension's own package: its `__loader__` is bound to `loader_row`, or to no row, and
    /// becomes the spec's `loader` too.
    ModuleSetup(PyThreadState* thread, PyObject* module, Row& row, Row* loader_row)
        : ModuleSetup(thread, module, row, loader_row, true) {}

    /// Completes a package, which has a search path and no statements. Answers the module.
    py::Ref finish_package();

    /// Completes any other module and runs `statements(frame)`, on lines up to `last_line`. Answers the
    /// module.
    template <class Statements>
    py::Ref run(int last_line, Statements statements) {
        runtime::Frame frame(thread_, code(last_line), globals_, globals_);
        locate_spec(frame);
        mark_compiled();
        statements(frame);
        return py::Ref::borrow(module_);
    }

private:
    ModuleSetup(PyThreadState* thread, PyObject* module, Row& row, Row* loader_row, bool loader_in_spec);

    PyObject* code(int last_line);
    void locate_spec(const runtime::Frame& frame);
    void mark_compiled();

    PyThreadState* thread_;
    PyObject* module_;
    PyObject* globals_;
    Row& row_;
    py::Ref loader_;
    py::Ref spec_;
    py::Ref file_;
};

/// The body of a plain package.
py::Ref package_body(PyThreadState* thread, PyObject* module, Row* row);

}  // namespace loader
