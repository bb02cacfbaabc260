#include "runtime/frame.h"

#include "python/type.h"
#include "runtime/builtins.h"
#include "runtime/code.h"
#include "runtime/internals.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

using namespace py;

namespace runtime {
namespace {

/// The interpreter's frame object with its data always inside, so that the base type's attributes and methods
/// work unchanged. All have one size, which lets one free list serve every body.
struct FrameObject {
    /// Ends in the word where the interpreter would start the data. That word stays unused, because greenlet
    /// writes to it while a frame is suspended.
    PyFrameObject head;
    /// Unlike the interpreter's frames, owns `f_globals`, borrows `frame_obj` and has no `f_funcobj`.
    _PyInterpreterFrame data;
    PyObject* more_locals[max_locals - 1];
};

PyObject** locals_of(PyObject* frame) {
    constexpr auto offset = offsetof(FrameObject, data) + offsetof(_PyInterpreterFrame, localsplus);
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(frame) + offset);
}

constinit FreeList<100> free_frames;

int traverse(PyObject* self, visitproc visit, void* arg) {
    auto& frame = as<FrameObject>(self);
    Py_VISIT(frame.head.f_back);
    Py_VISIT(frame.head.f_trace);
    Py_VISIT(frame.data.f_globals);
    Py_VISIT(frame.data.f_locals);
    for (int i = 0; i < frame.data.stacktop; ++i) Py_VISIT(locals_of(self)[i]);
    return 0;
}

/// Leaves the globals, which `f_globals` must always find; a cycle through them is broken at the dictionary.
/// Leaves `f_back` too, as the interpreter does: it leads only to older frames, so a cycle through it runs
/// through locals or a dictionary as well, and is broken there.
int clear(PyObject* self) {
    auto& frame = as<FrameObject>(self);
    Py_CLEAR(frame.head.f_trace);
    Py_CLEAR(frame.data.f_locals);
    PyObject** locals = locals_of(self);
    for (int i = 0; i < frame.data.stacktop; ++i) Py_CLEAR(locals[i]);
    return 0;
}

void deallocate(PyObject* self) {
    PyObject_GC_UnTrack(self);
    // Only a frame that outlived its call can be a link in a chain too long for the C stack.
    Py_TRASHCAN_BEGIN_CONDITION(self, as<FrameObject>(self).data.owner == FRAME_OWNED_BY_FRAME_OBJECT);
    clear(self);
    Py_CLEAR(as<FrameObject>(self).head.f_back);
    Py_DECREF(as<FrameObject>(self).data.f_globals);
    Py_DECREF(as<FrameObject>(self).data.f_code);
    free_frames.give(self);
    Py_TRASHCAN_END;
}

/// Takes the frame off the thread's frame stack.
void pop(PyThreadState* thread, FrameObject& frame) {
    thread->cframe->current_frame = std::exchange(frame.data.previous, nullptr);
}

/// As `pop`, for a frame that outlives its call: it keeps its data, and its caller's frame object, made if
/// need be, becomes `f_back`, as the interpreter does for its own. Out of line, so that the end of an
/// ordinary call saves no registers for it.
[[gnu::noinline]] void pop_outliving(PyThreadState* thread, FrameObject& frame) {
    // Making the caller's frame object can fail, and then drops the pending exception with it.
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    frame.head.f_back = PyFrame_GetBack(&frame.head);
    if (!frame.head.f_back) PyErr_Clear();
    PyErr_SetRaisedException(pending.release());
    frame.data.owner = FRAME_OWNED_BY_FRAME_OBJECT;
    pop(thread, frame);
}

PyObject* line_number(PyObject* self, void*) {
    const int line = PyFrame_GetLineNumber(&as<PyFrameObject>(self));
    return line < 0 ? Py_NewRef(Py_None) : PyLong_FromLong(line);
}

/// A native body cannot be made to jump. What the interpreter checks before it looks at the target is
/// checked here too, in its words, so that only a jump it might have made is refused differently.
int refuse_jump(PyObject*, PyObject* line, void*) {
    if (!line) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete attribute");
    } else if (!PyLong_CheckExact(line)) {
        PyErr_SetString(PyExc_ValueError, "lineno must be an integer");
    } else if (PyThreadState_Get()->what_event < 0) {
        PyErr_SetString(PyExc_ValueError, "f_lineno can only be set in a trace function");
    } else {
        // Other code sees a body only from inside one of its calls, or once it has ended.
        PyErr_SetString(PyExc_ValueError, "can't jump during a call");
    }
    return -1;
}

PyGetSetDef frame_attributes[] = {
    {"f_lineno", line_number, refuse_jump},
    {},
};

PyTypeObject frame_type = {
    .tp_name = "compiled_frame",
    .tp_basicsize = sizeof(FrameObject),
    .tp_dealloc = deallocate,
    .tp_flags = Py_TPFLAGS_HAVE_GC,
    .tp_traverse = traverse,
    .tp_clear = clear,
    .tp_getset = frame_attributes,
};

}  // namespace

void ready_frame_type() {
    ready_type(frame_type, PyFrame_Type);
}

PyObject* compiled_frame_at(Py_ssize_t depth) {
    _PyInterpreterFrame* frame = _PyThreadState_GetFrame(PyThreadState_Get());
    for (; frame && depth > 0; --depth) frame = _PyFrame_GetFirstComplete(frame->previous);

    PyObject* object = frame ? as_object(frame->frame_obj) : nullptr;
    if (!object || !PyObject_GC_IsTracked(object)) return nullptr;
    // By name, since each extension that carries this runtime has a type of its own.
    return std::string_view(Py_TYPE(object)->tp_name) == frame_type.tp_name ? object : nullptr;
}

Frame::Frame(PyThreadState* thread, PyObject* code, PyObject* globals, PyObject* locals)
    : Frame(thread, code, globals, std::span<PyObject* const>()) {
    as<FrameObject>(object_).data.f_locals = Py_NewRef(locals);
}

Frame::Frame(PyThreadState* thread, PyObject* code, PyObject* globals, std::span<PyObject* const> arguments)
    : object_(Ref::steal(free_frames.take(frame_type))),
      thread_(thread),
      code_(&as<PyCodeObject>(code)),
      globals_(globals),
      locals_(locals_of(object_)),
      instruction_(&as<FrameObject>(object_).data.prev_instr),
      failure_line_(code_->co_firstlineno) {
    auto& frame = as<FrameObject>(object_);
    // `f_back` stays null while the call runs: the interpreter then finds the caller through `previous`.
    frame.head = {.ob_base = frame.head.ob_base, .f_frame = &frame.data, .f_trace_lines = 1};
    frame.data = {
        .f_code = &as<PyCodeObject>(Py_NewRef(code)),
        .previous = thread->cframe->current_frame,
        .f_globals = Py_NewRef(globals),
        .f_builtins = builtins_dict(),
        .frame_obj = &frame.head,
        .prev_instr = _PyCode_CODE(code_),
        .stacktop = code_->co_nlocalsplus,
        .owner = FRAME_OWNED_BY_THREAD,
    };
    PyObject** local = locals_;
    for (PyObject* argument : arguments) *local++ = Py_NewRef(argument);
    std::fill(local, locals_ + code_->co_nlocalsplus, nullptr);

    PyObject_GC_Track(object_);
    thread->cframe->current_frame = &frame.data;
}

Frame::~Frame() {
    if (thread_is_ending()) return;
    if (thread_->current_exception) add_traceback_entry();

    auto& frame = as<FrameObject>(object_);
    if (Py_REFCNT(object_) > 1) [[unlikely]] {
        pop_outliving(thread_, frame);
    } else {
        pop(thread_, frame);
    }
}

bool Frame::is_module() const {
    return as<FrameObject>(object_).data.f_locals == globals_;
}

void Frame::add_traceback_entry() const {
    Ref exception = Ref::steal(PyErr_GetRaisedException());
    Ref deeper = Ref::steal(PyException_GetTraceback(exception));
    const bool present = deeper && as_object(as<PyTracebackObject>(deeper).tb_frame) == object_;

    // Filled in by hand, since the interpreter's constructors refuse a frame of a subtype. Without memory for
    // it, the exception goes on as it is.
    if (auto* entry = present ? nullptr : PyObject_GC_New(PyTracebackObject, &PyTraceBack_Type)) {
        entry->tb_next = reinterpret_cast<PyTracebackObject*>(deeper.release());
        entry->tb_frame = &as<PyFrameObject>(Py_NewRef(object_));
        entry->tb_lasti = -1;
        entry->tb_lineno = failure_line_;
        PyObject_GC_Track(entry);
        PyException_SetTraceback(exception, Ref::steal(as_object(entry)));
    }
    PyErr_SetRaisedException(exception.release());
}

Ref Frame::global(PyObject* name) const {
    Ref value = dict_get(globals_, name);
    if (!value) value = dict_get(builtins_dict(), name);
    if (!value) raise(PyExc_NameError, "name '%U' is not defined", name);
    return value;
}

}  // namespace runtime
