#include "runtime/import_statement.h"

#include "python/call.h"
#include "python/modules.h"
#include "runtime/builtins.h"

using namespace py;

namespace runtime {
namespace {

Ref call_import(const Frame& frame, PyObject* name, PyObject* locals, PyObject* from_list) {
    return call(builtin(Builtin::import), name, frame.globals(), locals, from_list, integer(0));
}

Ref entry_unless_none(PyObject* globals, PyObject* name) {
    Ref value = dict_get(globals, name);
    return value == Py_None ? Ref() : value;
}

Ref require_str(Ref value, const char* what) {
    if (!PyUnicode_Check(value)) raise(PyExc_TypeError, "%s must be a string", what);
    return value;
}

void warn(const char* message) {
    check(PyErr_WarnEx(PyExc_ImportWarning, message, 1));
}

/// The package from which a relative import in the module with these globals would start.
Ref package_of(PyObject* globals) {
    const Ref spec = entry_unless_none(globals, "__spec__"_s);
    if (Ref package = entry_unless_none(globals, "__package__"_s)) {
        require_str(package, "package");
        if (spec && !equal(package, attr(spec, "parent"_s))) warn("__package__ != __spec__.parent");
        return package;
    }
    if (spec) return require_str(attr(spec, "parent"_s), "__spec__.parent");

    warn("can't resolve package from __spec__ or __package__, falling back on __name__ and __path__");
    Ref name = dict_get(globals, "__name__"_s);
    if (!name) raise(PyExc_KeyError, "'__name__' not in globals");
    require_str(name, "__name__");
    if (dict_get(globals, "__path__"_s)) return name;
    Ref parent = DottedName(name).parent;
    return parent ? parent : str("");
}

/// Empty when there is no such submodule, or its import fails.
Ref import_submodule(const Frame& frame, PyObject* module, PyObject* name) {
    const Ref package = package_of(PyModule_GetDict(module));
    if (PyUnicode_GetLength(package) == 0) return {};
    const Ref full_name = formatted("%U.%U", package, name);
    if (!suppress(PyExc_Exception, [&] { call_import(frame, full_name, frame.globals(), tuple()); }))
        return {};
    return loaded_module(full_name);
}

Ref import_name(const Frame& frame, PyObject* source, PyObject* name) {
    if (Ref value = optional_attr(source, name)) return value;

    Ref file;
    if (PyModule_Check(source)) {
        if (Ref submodule = import_submodule(frame, source, name)) return submodule;
        if (Ref value = optional_attr(source, name)) return value;
        file = entry_unless_none(PyModule_GetDict(source), "__file__"_s);
    }
    const Ref source_name = optional_attr(source, "__name__"_s);
    raise(PyExc_ImportError, "cannot import name %R from %R (%S)", name,
          source_name ? source_name : str("<unknown module name>"), file ? file : str("unknown location"));
}

}  // namespace

void run_import(Frame& frame, int line, PyObject* name) {
    frame.at(line);
    frame.bind(name, call_import(frame, name, Py_None, Py_None));
}

void run_import(Frame& frame, int line, const FromImport& statement) {
    frame.at(line);
    PyObject* from_list = statement.from_list.get([&] { return tuple(statement.name); });
    const Ref source = call_import(frame, statement.package, Py_None, from_list);
    frame.bind(statement.alias, import_name(frame, source, statement.name));
}

}  // namespace runtime
