#include "loader/extension_load.h"

#include "loader/finder.h"
#include "loader/paths.h"
#include "platform/platform.h"
#include "python/call.h"
#include "python/modules.h"
#include "runtime/caches.h"
#include "runtime/package_context.h"

#include <algorithm>
#include <string>

using namespace py;

namespace loader {
namespace {

using EntryPoint = PyObject* (*)();

// The library and its entry point

/// Lets other threads run for as long as it lives.
class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() = default;
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    /// Taking the lock back is where an exiting interpreter ends this thread, by unwinding it.
    ~WithoutInterpreterLock() noexcept(false) { PyEval_RestoreThread(thread_); }

private:
    PyThreadState* thread_ = PyEval_SaveThread();
};

int dlopen_flags() {
    const Ref get_flags = Ref::borrow(PySys_GetObject("getdlopenflags"));
    return get_flags ? check(_PyLong_AsInt(call(get_flags))) : 0;
}

platform::Library open_library(PyObject* path) {
    const platform::Path native = native_path(path);
    const int flags = dlopen_flags();
    platform::Library library;
    {
        const WithoutInterpreterLock unlocked;
        library = platform::load_library(native, flags);
    }
    if (library.handle) return library;

    if (library.error_text.empty()) {
        raise(PyExc_ImportError, "LoadLibraryExW '%U' failed with error code %lu", path, library.error_code);
    }
    raise(PyExc_ImportError, "LoadLibraryExW '%U' failed: %U", path,
          own(PyUnicode_DecodeLocale(library.error_text.c_str(), "surrogateescape")));
}

std::string entry_point_name(PyObject* last_part) {
    const bool ascii = PyUnicode_IS_ASCII(last_part);
    const Ref encoded = call(runtime::caches.str_encode, last_part, ascii ? "ascii"_s : "punycode"_s);
    std::string name = std::string(ascii ? "PyInit_" : "PyInitU_") + PyBytes_AS_STRING(encoded);
    std::ranges::replace(name, '-', '_');
    return name;
}

EntryPoint find_entry_point(PyObject* name, PyObject* last_part, PyObject* path) {
    const std::string symbol = entry_point_name(last_part);
    const platform::Symbol found = platform::find_symbol(open_library(path), symbol.c_str());
    if (!found) raise(PyExc_ImportError, "cannot load module %R: '%U' has no %s", name, path, symbol.c_str());
    return reinterpret_cast<EntryPoint>(found);
}

// The two forms of initialisation

/// A module that was built to stand alone may enter itself and its submodules into `sys.modules` under its
/// bare name. This moves those under the module's parent, and gives the names back to whoever had them.
class BareEntries {
public:
    explicit BareEntries(const DottedName& name) : name_(name) {
        const Ref namesake = name.parent ? loaded_module(name.last) : Ref();
        if (!namesake) return;
        displaced_ = entries_below();
        dict_set(displaced_, name.last, namesake);
    }

    void move_under_parent() const {
        if (!name_.parent) return;
        const Ref entries = entries_below();
        for (PyObject* key : Items(entries)) {
            enter_module(formatted("%U.%U", name_.parent, key), item(entries, key));
            forget_module(key);
        }
        if (displaced_) check(PyDict_Update(PyImport_GetModuleDict(), displaced_));
    }

private:
    Ref entries_below() const {
        const Ref prefix = concat(name_.last, "."_s);
        const Ref modules = own(PyDict_Copy(PyImport_GetModuleDict()));
        Ref entries = new_dict();
        for (PyObject* key : Items(modules)) {
            if (runtime::starts_with(key, prefix)) dict_set(entries, key, item(modules, key));
        }
        return entries;
    }

    const DottedName& name_;
    Ref displaced_;
};

Ref from_definition(PyModuleDef& definition, PyObject* name, PyObject* path) {
    const Ref spec = make_spec(name, path, false);
    Ref module = Ref::steal(PyModule_FromDefAndSpec2(&definition, spec, PYTHON_API_VERSION));
    if (!module) raise(PyExc_SystemError, "dynamic module '%U' not initialized properly from def", name);
    set_attr(module, "__spec__"_s, spec);
    set_attr(module, "__file__"_s, path);
    enter_module(name, module);
    return module;
}

void give_identity(PyObject* module, PyObject* name, PyObject* parent, PyObject* path) {
    dict_set(PyModule_GetDict(module), "__file__"_s, path);
    set_attr(module, "__name__"_s, name);
    set_attr(module, "__spec__"_s, make_spec(name, path, false));
    if (parent && optional_attr(module, "__package__"_s) == Py_None)
        set_attr(module, "__package__"_s, parent);
}

}  // namespace

Ref load_extension_file(PyObject* name, PyObject* path) {
    const auto name_text = utf8(name);
    if (!name_text)
        raise(PyExc_ImportError, "cannot load module %R from '%U': its name cannot be encoded", name, path);
    const DottedName parts(name);
    const EntryPoint entry_point = find_entry_point(name, parts.last, path);

    const BareEntries bare_entries(parts);
    forget_module(name);
    const char* context = runtime::swap_package_context(parts.parent ? name_text->data() : nullptr);
    PyObject* result = entry_point();
    runtime::swap_package_context(context);

    // A definition is lent to us, and has no type at all if the entry point forgot to initialise it.
    const bool multi_phase = result && Py_IS_TYPE(result, &PyModuleDef_Type);
    Ref module = result && Py_TYPE(result) && !multi_phase ? Ref::steal(result) : Ref();
    if (PyErr_Occurred()) propagate();
    if (multi_phase) return from_definition(as<PyModuleDef>(result), name, path);

    PyModuleDef* definition = module && PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    if (!definition) raise(PyExc_SystemError, "dynamic module '%U' not initialized properly", name);
    definition->m_base.m_init = entry_point;
    give_identity(module, name, parts.parent, path);
    bare_entries.move_under_parent();
    check(_PyImport_FixupExtensionObject(module, name, path, PyImport_GetModuleDict()));
    return module;
}

}  // namespace loader
