#include "loader/finder.h"

#include "loader/core.h"
#include "loader/distributions.h"
#include "loader/extension_load.h"
#include "loader/extension_search.h"
#include "loader/files.h"
#include "loader/hard_imports.h"
#include "loader/paths.h"
#include "loader/resource_reader.h"
#include "python/call.h"
#include "python/modules.h"
#include "python/type.h"

#include <string_view>

using namespace py;

namespace loader {
namespace {

struct Loader {
    PyObject head;
    Row* row;  ///< Null in the module finder.
};

constinit FreeList<10> free_loaders;

PyTypeObject& loader_type();

// The import protocol. These methods are static, so the type object itself serves as a loader.

Ref find_spec(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* name = parse(args, kwargs, "O|OO:find_spec", "fullname", "is_package", "path")[0];
    if (const Row* row = find_row(name)) return make_spec(name, module_file(*row), row->has(package));
    return search_extension_file(name) ? make_spec(name, nullptr, false) : none();
}

Ref create_module(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* spec = parse(args, kwargs, "O:create_module", "spec")[0];
    const Ref name = attr(spec, "name"_s);
    const Row* row = find_row(name);

    if (const Ref path = found_extension_file(name)) {
        // The import system is about to put this spec in the place of the one that the load gives the module.
        set_attr(spec, "origin"_s, path);
        return load_extension_file(name, path);
    }
    if (row && row->has(extension_file)) return load(nullptr, name);
    return own(PyModule_NewObject(name));
}

Ref exec_module(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* module = parse(args, kwargs, "O:exec_module", "module")[0];
    const Ref name = attr(module, "__name__"_s);
    const Row* row = find_row(name);

    if (row && row->has(extension_file)) {
        execute_definition(module);
        finish_load(name, module);
        return Ref::borrow(module);
    }
    if (found_extension_file(name)) execute_definition(module);
    return load(module, name);
}

Ref is_package(PyObject*, PyObject* args, PyObject* kwargs) {
    const Row* row = find_row(parse(args, kwargs, "O:is_package", "fullname")[0]);
    return row ? boolean(row->has(package)) : none();
}

Ref find_module(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* name = parse(args, kwargs, "O|O:find_module", "fullname", "unused")[0];
    const bool ours = find_row(name) || in_frozen_table(name) || search_extension_file(name);
    return ours ? Ref::borrow(as_object(&loader_type())) : none();
}

Ref load_module(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* name = parse(args, kwargs, "O|O:load_module", "fullname", "unused")[0];
    const Ref path = find_row(name) ? Ref() : found_extension_file(name);
    if (!path) return import_by_name(name);

    Ref module = load_extension_file(name, path);
    on_failure([&] { execute_definition(module); }, [&] { forget_module(name); });
    return module;
}

Ref module_repr(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* module = parse(args, kwargs, "O|O:module_repr", "fullname", "unused")[0];
    const Ref name = PyModule_Check(module) ? dict_get(PyModule_GetDict(module), "__name__"_s) : Ref();
    if (!name || !PyUnicode_Check(name))
        raise(PyExc_TypeError, "module_repr() argument must be a named module");

    const Ref file = Ref::steal(PyModule_GetFilenameObject(module));
    PyErr_Clear();
    return formatted("<module '%U' from %R>", name, file ? file : str("unknown location"));
}

// Services for pkgutil, importlib.resources and importlib.metadata

Ref get_data(PyObject*, PyObject* args, PyObject* kwargs) {
    // A number would name a file descriptor to `open`.
    return read_bytes(given_path(parse(args, kwargs, "O:get_data", "filename")[0]));
}

Ref get_resource_reader(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* name = parse(args, kwargs, "O:get_resource_reader", "module")[0];
    const Row* row = find_row(name);
    if (!row) raise(PyExc_RuntimeError, "Requested resource reader for unhandled module %U", name);
    return new_resource_reader(*row);
}

Ref find_distributions(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* context = parse(args, kwargs, "O:find_distributions", "context")[0];
    return own(PyObject_GetIter(distributions_named(attr(context, "name"_s))));
}

/// The package row whose directory the path names, if any.
Row* package_at(PyObject* path) {
    const Ref wanted = call_method(os_path(), "abspath"_s, path);
    for (Row& row : table().rows) {
        if (row.has(package) && equal(call_method(os_path(), "abspath"_s, module_directory(row)), wanted)) {
            return &row;
        }
    }
    return nullptr;
}

Ref sys_path_hook(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* path = parse(args, kwargs, "O:sys_path_hook", "path")[0];
    Row* row = nullptr;
    PyObject* cause = nullptr;
    // A path without an absolute form, such as a relative one once the current directory is gone, is no
    // directory of ours. The path finder passes over an ImportError only, so any other error would fail every
    // import that reaches this hook.
    if (!attempt([&] { row = package_at(path); })) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) propagate();
        cause = PyErr_GetRaisedException();
    }
    if (row) return new_loader(row);
    PyErr_SetNone(PyExc_ImportError);
    _PyErr_ChainExceptions1(cause);
    return {};
}

Ref iter_modules(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* given = parse(args, kwargs, "O:iter_modules", "package")[0];
    PyObject* prefix = is_true(given) ? given : ""_s;
    if (!PyUnicode_Check(prefix)) raise(PyExc_TypeError, "iter_modules() argument must be a str");

    Ref children = new_list();
    const Row* parent = as<Loader>(self).row;
    if (!parent) return children;
    for (const Row& row : table().rows) {
        const std::string_view name = row.name;
        const auto dot = name.rfind('.');
        if (dot == name.npos || name.substr(0, dot) != parent->name) continue;
        append(children, tuple(concat(prefix, str(name.substr(dot + 1))), boolean(row.has(package))));
    }
    return children;
}

// The type

Ref get_module(PyObject*) {
    return Ref::borrow("__vesk__"_s);
}

Ref get_name(PyObject* self) {
    const Row* row = as<Loader>(self).row;
    return str(row ? row->name : "<vesk_module_loader>");
}

Ref get_path(PyObject* self) {
    const Row* row = as<Loader>(self).row;
    if (!row) raise(PyExc_AttributeError, "the module finder is bound to no module and has no 'path'");
    return module_file(*row);
}

Ref represent(PyObject* self) {
    const Row* row = as<Loader>(self).row;
    return row ? formatted("<vesk_module_loader for '%s'>", row->name) : get_name(self);
}

void deallocate(PyObject* self) {
    PyObject_GC_UnTrack(self);
    free_loaders.give(self);
}

PyMethodDef methods[] = {
    method_def<iter_modules>("iter_modules"),
    method_def<get_data>("get_data", METH_STATIC),
    method_def<find_module>("find_module", METH_STATIC),
    method_def<load_module>("load_module", METH_STATIC),
    method_def<is_package>("is_package", METH_STATIC),
    method_def<module_repr>("module_repr", METH_STATIC),
    method_def<find_spec>("find_spec", METH_STATIC),
    method_def<create_module>("create_module", METH_STATIC),
    method_def<exec_module>("exec_module", METH_STATIC),
    method_def<get_resource_reader>("get_resource_reader", METH_STATIC),
    method_def<find_distributions>("find_distributions", METH_STATIC),
    method_def<sys_path_hook>("sys_path_hook", METH_STATIC),
    {},
};

PyGetSetDef attributes[] = {
    getter_def<get_module>("__module__"),
    getter_def<get_name>("name"),
    getter_def<get_path>("path"),
    {},
};

PyTypeObject& loader_type() {
    static PyTypeObject type = {
        .tp_name = "vesk_module_loader",
        .tp_basicsize = sizeof(Loader),
        .tp_dealloc = deallocate,
        .tp_repr = boundary<represent>,
        .tp_flags = Py_TPFLAGS_HAVE_GC,
        .tp_traverse = visit_nothing,
        .tp_methods = methods,
        .tp_getset = attributes,
    };
    return type;
}

Ref list_in_sys(PyObject* name) {
    Ref list = sys_attr(name);
    if (!list || !PyList_Check(list)) raise(PyExc_TypeError, "sys.%U must be a list", name);
    return list;
}

}  // namespace

void register_finder() {
    ready_type(loader_type());
    ready_resource_reader_type();

    static constinit Kept kept_finder;
    PyObject* finder = kept_finder.get([] {
        // After the importers of built-in and frozen modules, and before the one that looks for files.
        Ref made = new_loader(nullptr);
        check(PyList_Insert(list_in_sys("meta_path"_s), 2, made));
        return made;
    });

    os_path();
    append(list_in_sys("path_hooks"_s), attr(finder, "sys_path_hook"_s));
}

Ref new_loader(Row* row) {
    PyObject* self = free_loaders.take(loader_type());
    as<Loader>(self).row = row;
    PyObject_GC_Track(self);
    return Ref::steal(self);
}

Ref make_spec(PyObject* name, PyObject* origin, bool is_package) {
    PyObject* spec_type = module_spec_type();
    PyObject* loader = as_object(&loader_type());
    if (!origin) return call(spec_type, Keywords<"is_package">{}, name, loader, boolean(is_package));
    return call(spec_type, Keywords<"is_package", "origin">{}, name, loader, boolean(is_package), origin);
}

}  // namespace loader
