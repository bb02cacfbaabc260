#include "loader/module_setup.h"

#include "loader/compiled_record.h"
#include "loader/finder.h"
#include "loader/hard_imports.h"
#include "loader/paths.h"
#include "python/call.h"
#include "runtime/builtins.h"
#include "runtime/code.h"

#include <algorithm>
#include <string>
#include <string_view>

using namespace py;

namespace loader {
namespace {

/// The further directory that the environment names for a package. An empty variable counts as unset, as
/// an empty `PYTHONPATH` does: it would otherwise make the current directory a search directory.
Ref directory_from_environment(std::string_view package_name) {
    std::string variable = "VESK_PACKAGE_" + std::string(package_name);
    std::ranges::replace(variable, '.', '_');
    const Ref unset = formatted("%cnot_existing", platform::separator);
    const Ref value = call_method(attr(os_module(), "environ"_s), "get"_s, str(variable), unset);
    return PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) == 0 ? unset : value;
}

/// The package's own directory, then its place under the directory of each enclosing package, outermost
/// first, and last the directory named for the package itself.
Ref search_path(std::string_view name, PyObject* file) {
    Ref path = new_list();
    append(path, call_method(attr(os_module(), "path"_s), "dirname"_s, file));
    for (auto dot = name.find('.'); dot != name.npos; dot = name.find('.', dot + 1)) {
        const Method join(attr(os_module(), "path"_s), "join"_s);
        const Ref enclosing = directory_from_environment(name.substr(0, dot));
        append(path, join(enclosing, str(dots_to_separators(name.substr(dot + 1)))));
    }
    append(path, directory_from_environment(name));
    return path;
}

}  // namespace

ModuleSetup::ModuleSetup(PyThreadState* thread, PyObject* module, Row& row, Row* loader_row,
                         bool loader_in_spec)
    : thread_(thread), module_(module), globals_(PyModule_GetDict(module)), row_(row) {
    row.current_module.set(Ref::borrow(module));

    const Ref name = attr(module, "__name__"_s);
    const Ref package_name = row.has(package) ? name : DottedName(name).parent;
    if (package_name) dict_set(globals_, "__package__"_s, package_name);
    if (!dict_get(globals_, "__builtins__"_s)) dict_set(globals_, "__builtins__"_s, runtime::builtins_dict());

    loader_ = new_loader(loader_row);
    dict_set(globals_, "__loader__"_s, loader_);

    spec_ = spec_from_module(module);
    set_attr(spec_, "_initializing"_s, Py_True);
    if (loader_in_spec) set_attr(spec_, "loader"_s, loader_);
    dict_set(globals_, "__spec__"_s, spec_);

    file_ = module_file(row);
    dict_set(globals_, "__doc__"_s, Py_None);
    dict_set(globals_, "__file__"_s, file_);
}

Ref ModuleSetup::finish_package() {
    {
        const runtime::Frame frame(thread_, code(1), globals_, globals_);
        frame.bind("__path__"_s, search_path(row_.source_name(), file_));
        locate_spec(frame);
        const Ref path = frame.global("__path__"_s);
        set_attr(frame.global("__spec__"_s), "submodule_search_locations"_s, path);
    }
    mark_compiled();
    return Ref::borrow(module_);
}

PyObject* ModuleSetup::code(int last_line) {
    return row_.code.get([&] {
        const Ref name = formatted("<module %s>", row_.source_name());
        return runtime::make_code({.file = file_, .name = name, .last_line = last_line});
    });
}

void ModuleSetup::locate_spec(const runtime::Frame& frame) {
    set_attr(frame.global("__spec__"_s), "origin"_s, file_);
    set_attr(frame.global("__spec__"_s), "has_location"_s, Py_True);
}

void ModuleSetup::mark_compiled() {
    dict_set(globals_, "__cached__"_s, Py_None);
    dict_set(globals_, "__compiled__"_s, compiled_record());
}

Ref package_body(PyThreadState* thread, PyObject* module, Row* row) {
    return ModuleSetup(thread, module, *row).finish_package();
}

}  // namespace loader
