// The same runtime and loader with a table of its own, to reach what the API's modules never use.
#include "accounting/start_up.h"
#include "loader/distributions.h"
#include "loader/extension_load.h"
#include "loader/module_setup.h"
#include "loader/paths.h"
#include "python/call.h"
#include "python/type.h"
#include "runtime/class_statement.h"
#include "runtime/code.h"
#include "runtime/copy.h"
#include "runtime/function.h"
#include "runtime/generator.h"
#include "runtime/internals.h"

#include <cstdint>

using namespace py;
using runtime::Frame;

namespace {

/// Leaves the statements to the test: line 2 calls the builtin `on_load` with the module.
Ref scripted_body(PyThreadState* thread, PyObject* module, loader::Row* row) {
    return loader::ModuleSetup(thread, module, *row).run(2, [&](Frame& frame) {
        // The name is looked up on each run, so a test can change what loading does from one
        // import to the next.
        frame.at(2);
        call(frame.global("on_load"_s), module);
    });
}

// Ignores the module it is given and answers what the loader makes of the file that belongs to the
// row.
Ref extension_body(PyThreadState*, PyObject*, loader::Row* row) {
    return loader::load_extension_file(str(row->name), loader::module_file(*row));
}

// Null until set_bytecode fills it, so "lab.frozen" has no code to run before that call.
const char* bytecode[1];

// The rows stand in byte order of their names. "lab.frozen" must stay at index 1, because
// set_bytecode writes the size there. The array is not const for the same reason.
loader::Row rows[] = {
    {.name = "lab", .body = loader::package_body, .flags = loader::package},
    {.name = "lab.frozen", .flags = loader::bytecode | loader::package},
    {.name = "lab.guarded", .body = scripted_body},
    {.name = "lab.guarded-preLoad", .body = scripted_body, .flags = loader::hidden | loader::critical},
    {.name = "lab.multi", .body = extension_body, .flags = loader::extension_file},
    {.name = "lab.plain", .body = scripted_body},
    {.name = "lab.plain-postLoad", .body = scripted_body, .flags = loader::hidden},
    {.name = "lab.plain-preLoad", .body = scripted_body, .flags = loader::hidden},
    {.name = "lab.wrapped", .body = scripted_body, .flags = loader::wrap_failure},
};

/// Makes `data` the marshalled code of "lab.frozen".
Ref set_bytecode(PyObject*, PyObject* args, PyObject* kwargs) {
    // `bytecode` holds a bare pointer into this object, so the object has to outlive the call. A
    // later call replaces the object, the pointer and the size together.
    static constinit Kept data;
    data.set(own(PyBytes_FromObject(parse(args, kwargs, "O", "data")[0])));
    bytecode[0] = PyBytes_AS_STRING(data);
    rows[1].bytecode_size = static_cast<std::uint32_t>(PyBytes_GET_SIZE(data));
    return none();
}

Ref code_named(PyObject* name, int flags = 0) {
    return runtime::make_code(
        {.file = "<probe>"_s, .name = name, .first_line = 5, .last_line = 9, .flags = flags});
}

// Builds a generator-like object by hand, in whatever run state the test asks for, without running
// any body. `state` is the number of a RunState.
Ref make_resumable(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [type, state] = parse(args, kwargs, "OO", "type", "state");
    Ref code = code_named("resumable"_s);
    Ref self = allocate(as<PyTypeObject>(type));
    auto& resumable = as<runtime::Resumable>(self);
    resumable.head.gi_name = Py_NewRef("resumable"_s);
    resumable.head.gi_qualname = Py_NewRef("resumable"_s);
    // No real frame was set up. Marked as cleared, it is left alone by CPython when the object is
    // finalised and freed.
    resumable.head.gi_frame_state = FRAME_CLEARED;
    // The first slot of the embedded frame holds the code, and release() passes our reference on
    // to it.
    resumable.head.gi_iframe[0] = code.release();
    resumable.state = static_cast<runtime::RunState>(PyLong_AsLong(state));
    return self;
}

// The function answers None whatever it is called with; only the flags of its code vary. The
// reference to the code is released, so it is not dropped on return.
Ref make_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    const int flags = _PyLong_AsInt(parse(args, kwargs, "O", "flags")[0]);
    PyObject* code = code_named("function"_s, flags).release();
    return runtime::make_function({.code = code, .body = [](Frame&, std::size_t) { return none(); }},
                                  PyModule_GetDict(module));
}

/// On line 5 of a module frame, `class Made(*bases)`. Its body stores its member `given` as `found` on
/// line 7.
Ref make_class(PyObject* module, PyObject* args, PyObject* kwargs) {
    PyObject* globals = PyModule_GetDict(module);
    // The module's dictionary serves as both globals and locals, so the class ends up as the
    // probe's own attribute `Made`, and another call replaces it.
    Frame frame(PyThreadState_Get(), code_named("<module>"_s), globals, globals);
    const auto body = [](runtime::ClassBody& body) {
        const Ref found = body.lookup("given"_s, Py_None);
        body.step(7);
        body.store("found"_s, found);
    };
    define_class(frame,
                 {.code = code_named("Made"_s), .bases = parse(args, kwargs, "O", "bases")[0], .body = body});
    return frame.global("Made"_s);
}

Ref copy_constant(PyObject*, PyObject* args, PyObject* kwargs) {
    return runtime::copy_constant(parse(args, kwargs, "O", "constant")[0]);
}

// Start-up gets this library's rows and bytecode slots first; the distribution table is read only
// after that.
void execute(PyObject* module) {
    accounting::start_up(module, {rows, bytecode});
    set_attr(module, "distributions"_s, loader::distribution_table());
}

// The empty entry at the end is how CPython knows where the table stops.
PyMethodDef functions[] = {
    method_def<set_bytecode>("set_bytecode"),   method_def<make_resumable>("make_resumable"),
    method_def<make_function>("make_function"), method_def<make_class>("make_class"),
    method_def<copy_constant>("copy_constant"), {},
};

}  // namespace

PyMODINIT_FUNC PyInit_probe() {
    // A slot needs a function that returns an int, while `execute` returns nothing, so `boundary`
    // adapts it. Slots and definition are static because CPython keeps pointers to them after the
    // return.
    static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(boundary<execute>)}, {}};
    static PyModuleDef definition = {
        .m_base = PyModuleDef_HEAD_INIT, .m_name = "probe", .m_methods = functions, .m_slots = slots};
    return PyModuleDef_Init(&definition);
}
