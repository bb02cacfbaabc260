#include "loader/core.h"

#include "loader/extension_load.h"
#include "loader/paths.h"
#include "python/modules.h"
#include "runtime/fatal.h"

#include <marshal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace py;

namespace loader {
namespace {

void run_trigger(PyObject* name, std::string_view suffix) {
    const auto text = utf8(name);
    const Row* row = text ? find_row(*text, suffix, Hidden::allowed) : nullptr;
    if (!row) return;
    const Ref trigger = str(row->name);
    if (attempt([&] { import_by_name(trigger, Hidden::allowed); })) return;

    if (row->has(critical)) {
        std::printf("Critical error loading %s.\n", row->name);
        std::fflush(stdout);
        std::abort();
    }
    PyErr_WriteUnraisable(trigger);
}

Ref run_bytecode(const Row& row, PyObject* module, PyObject* name) {
    const Ref code =
        Ref::steal(PyMarshal_ReadObjectFromString(table().bytecode[row.bytecode_index], row.bytecode_size));
    if (code && !PyCode_Check(code))
        PyErr_Format(PyExc_TypeError, "the bytecode of %R is no code object", name);
    if (PyErr_Occurred()) runtime::print_error_and_abort();

    if (row.has(package)) {
        const Ref path = new_list();
        append(path, module_directory(row));
        set_attr(module, "__path__"_s, path);
        set_attr(module, "__package__"_s, name);
    }
    return own(PyImport_ExecCodeModuleObject(name, code, module_file(row), nullptr));
}

Ref run_body(Row& row, PyObject* module, PyObject* name) {
    const Ref spec = attr(row.body(PyThreadState_Get(), module, &row), "__spec__"_s);
    if (spec != Py_None && PyObject_HasAttr(spec, "_initializing"_s))
        set_attr(spec, "_initializing"_s, Py_False);

    Ref loaded = loaded_module(name);  // The body may have replaced its own entry.
    if (!loaded) raise(PyExc_ImportError, "loaded module %R not found in sys.modules", name);
    return loaded;
}

Ref run_row(Row& row, PyObject* module, PyObject* name) {
    if (module) enter_module(name, module);
    return row.has(bytecode) ? run_bytecode(row, module, name) : run_body(row, module, name);
}

void wrap_pending_exception(PyObject* name) {
    PyObject* original = PyErr_GetRaisedException();
    PyErr_Format(PyExc_RuntimeError, "the import of module %R failed unexpectedly", name);
    _PyErr_ChainExceptions1(original);
}

Ref load_row(Row& row, PyObject* module, PyObject* name) {
    Ref loaded;
    if (!attempt([&] { loaded = run_row(row, module, name); })) {
        if (row.has(wrap_failure)) wrap_pending_exception(name);
        propagate();
    }
    if (row.has(extension_file)) {
        if (!module) return loaded;  // `exec_module` will do the rest.
        execute_definition(loaded);
    }
    finish_load(name, loaded);
    return loaded;
}

Ref load_frozen(PyObject* name) {
    if (PyImport_FrozenModules && !in_frozen_table(name)) return none();
    run_trigger(name, "-preLoad");
    Ref module = check(PyImport_ImportFrozenModuleObject(name)) ? loaded_module(name) : Ref();
    if (!module) return none();
    finish_load(name, module);
    return module;
}

}  // namespace

Ref load(PyObject* module, PyObject* name, Hidden hidden_rows) {
    Row* row = find_row(name, hidden_rows);
    if (!row) return load_frozen(name);
    if (module && !PyModule_Check(module)) {
        raise(PyExc_TypeError, "cannot load %R into an object of type %s", name, Py_TYPE(module)->tp_name);
    }

    run_trigger(name, "-preLoad");
    // A failed load leaves the entry as it found it. Called directly, as on a module made from a spec, nobody
    // else would take a half-made module out again; within an import, the import system takes it out after
    // us, and after a failed reload it stays.
    const Ref held = loaded_module(name);
    Ref loaded;
    on_failure([&] { loaded = load_row(*row, module, name); },
               [&] { held ? enter_module(name, held) : forget_module(name); });
    return loaded;
}

Ref import_by_name(PyObject* name, Hidden hidden_rows) {
    Ref module = loaded_module(name);
    if (module) return module;
    on_failure([&] { module = load(own(PyModule_NewObject(name)), name, hidden_rows); },
               [&] { forget_module(name); });
    return module;
}

void finish_load(PyObject* name, PyObject* module) {
    if (!loaded_module(name)) enter_module(name, module);

    const DottedName parts(name);
    const Ref parent = parts.parent ? loaded_module(parts.parent) : Ref();
    if (parent && PyModule_Check(parent)) set_attr(parent, parts.last, module);

    run_trigger(name, "-postLoad");
}

bool in_frozen_table(PyObject* name) {
    const auto text = utf8(name);
    for (const _frozen* entry = PyImport_FrozenModules; entry && entry->name; ++entry) {
        if (text == entry->name) return true;
    }
    return false;
}

}  // namespace loader
