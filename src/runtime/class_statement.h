// The class statement of a module body.
#pragma once

#include "runtime/frame.h"

namespace runtime {

/// A class body as it runs. A failing step is reported for the same line by its frame and by the module's.
class ClassBody {
public:
    ClassBody(Frame& module, PyObject* code, PyObject* members);

    void step(int line);
    void at(int line);

    /// The member `name`, or `otherwise` when there is none. A failure here has no line of its own: each
    /// frame reports the line at which it stands.
    py::Ref lookup(PyObject* name, PyObject* otherwise);

    void store(PyObject* name, PyObject* value) const { py::set_item(members_, name, value); }

    const Frame& frame() const { return frame_; }

private:
    Frame& module_;
    Frame frame_;
    PyObject* members_;
};

struct ClassStatement {
    /// Of the body, from `make_code`. It gives the class its name and the statement its line.
    PyObject* code;
    PyObject* bases;  ///< A tuple, as written.
    void (*body)(ClassBody&);
};

/// Makes the class and binds it in the module.
void define_class(Frame& module, const ClassStatement& statement);

}  // namespace runtime
