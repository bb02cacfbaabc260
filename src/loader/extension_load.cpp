#include "loader/extension_load.h"

#include "loader/finder.h"
#include "loader/paths.h"
#include "platform/platform.h"
#include "python/call.h"
#include "python/modules.h"
#include "runtime/caches.h"

#include <algorithm>
#include <string>

using namespace py;

namespace loader {
namespace {

/// The interpreter's own loading of extension modules.
PyObject* imp() {
    static constinit Kept kept;
    return kept.get([] { return import_module("_imp"_s); });
}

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

/// Loads the library and makes sure that it has the entry point. Answers the absolute path that it loaded.
Ref open_entry_point(PyObject* name, const std::string& symbol, PyObject* path) {
    const platform::Library library = open_library(path);
    if (!platform::find_symbol(library, symbol.c_str()))
        raise(PyExc_ImportError, "cannot load module %R: '%U' has no %s", name, path, symbol.c_str());
    return path_str(library.path);
}

// The interpreter's load

/// Whether the pending exception is the interpreter's own for an entry point that answered neither a module
/// nor a definition. Its texts, fixed within a version, name the module as the entry point's name does after
/// the prefix.
bool answered_no_module(const std::string& symbol) {
    static constexpr const char* texts[] = {
        "initialization of %s failed without raising an exception",
        "initialization of %s did not return an extension module",
        "init function of %s returned uninitialized object",
    };
    const std::string last = symbol.substr(symbol.find('_') + 1);
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    bool answered = false;
    if (Py_IS_TYPE(raised, reinterpret_cast<PyTypeObject*>(PyExc_SystemError))) {
        const bool compared = attempt([&] {
            const Ref message = own(PyObject_Str(raised));
            answered = std::ranges::any_of(
                texts, [&](const char* text) { return equal(message, formatted(text, last.c_str())); });
        });
        if (!compared) PyErr_Clear();  // Out of memory: the exception stays as the interpreter raised it.
    }
    PyErr_SetRaisedException(raised.release());
    return answered;
}

/// The interpreter's load, with our text where it tells of an entry point that answered no module.
Ref create_dynamic(PyObject* name, PyObject* loaded, const std::string& symbol) {
    Ref module;
    if (attempt([&] { module = call_method(imp(), "create_dynamic"_s, make_spec(name, loaded, false)); }))
        return module;
    if (!answered_no_module(symbol)) propagate();
    PyErr_Clear();
    raise(PyExc_SystemError, "dynamic module '%U' not initialized properly", name);
}

/// Whether the interpreter made `module` by the single-phase form: it then keeps the entry point in the
/// module's definition, to call it again for a module that can be made more than once.
bool single_phase(PyObject* module) {
    const PyModuleDef* definition = PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    return definition && definition->m_base.m_init;
}

/// A module that was built to stand alone may enter itself and its submodules into `sys.modules` under its
/// bare name. This moves the submodules that its load entered under the module's parent, and gives back
/// what the bare names held before the load.
class BareEntries {
public:
    explicit BareEntries(const DottedName& name) : name_(name), before_(entries_below()) {
        if (const Ref namesake = loaded_module(name_.last)) dict_set(before_, name_.last, namesake);
    }

    /// Never fails: an entry that cannot be moved stays where the module put it.
    void move_under_parent() const {
        if (!name_.parent) return;
        suppress(PyExc_Exception, [&] {
            const Ref after = entries_below();
            for (PyObject* key : Items(after)) {
                const Ref module = dict_get(after, key);
                if (dict_get(before_, key) == module) continue;
                enter_module(formatted("%U.%U", name_.parent, key), module);
                forget_module(key);
            }
            check(PyDict_Update(PyImport_GetModuleDict(), before_));
        });
    }

private:
    /// The entries of `sys.modules` whose names begin with the bare name and a dot.
    Ref entries_below() const {
        PyObject* modules = PyImport_GetModuleDict();
        const Ref prefix = concat(name_.last, "."_s);
        Ref found = new_dict();
        for (PyObject* key : Items(modules)) {
            if (runtime::starts_with(key, prefix)) dict_set(found, key, dict_get(modules, key));
        }
        return found;
    }

    const DottedName& name_;
    Ref before_;
};

}  // namespace

Ref load_extension_file(PyObject* name, PyObject* path) {
    if (!utf8(name))
        raise(PyExc_ImportError, "cannot load module %R from '%U': its name cannot be encoded", name, path);
    const DottedName parts(name);
    const std::string symbol = entry_point_name(parts.last);
    const Ref loaded = open_entry_point(name, symbol, path);

    // Only the interpreter's own loading sets the package context, with which a single-phase module creates
    // itself, and so its functions and types, under the full name. The library is loaded already, and the
    // interpreter's load of the same absolute path answers it again. An earlier module of the name would be
    // filled in rather than replaced.
    forget_module(name);
    const BareEntries bare_entries(parts);
    Ref module = create_dynamic(name, loaded, symbol);
    if (single_phase(module)) bare_entries.move_under_parent();

    set_attr(module, "__file__"_s, path);
    set_attr(module, "__name__"_s, name);
    set_attr(module, "__spec__"_s, make_spec(name, path, false));
    if (parts.parent && optional_attr(module, "__package__"_s) == Py_None)
        set_attr(module, "__package__"_s, parts.parent);
    enter_module(name, module);
    return module;
}

void execute_definition(PyObject* module) {
    call_method(imp(), "exec_dynamic"_s, module);
}

}  // namespace loader
