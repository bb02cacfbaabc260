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
Ref open_entry_point(PyObject* name, PyObject* last_part, PyObject* path) {
    const std::string symbol = entry_point_name(last_part);
    const platform::Library library = open_library(path);
    if (!platform::find_symbol(library, symbol.c_str()))
        raise(PyExc_ImportError, "cannot load module %R: '%U' has no %s", name, path, symbol.c_str());
    return path_str(library.path);
}

}  // namespace

Ref load_extension_file(PyObject* name, PyObject* path) {
    if (!utf8(name))
        raise(PyExc_ImportError, "cannot load module %R from '%U': its name cannot be encoded", name, path);
    const DottedName parts(name);
    const Ref loaded = open_entry_point(name, parts.last, path);

    // Only the interpreter's own loading sets the package context, with which a single-phase module creates
    // itself, and so its functions and types, under the full name. The library is loaded already, and the
    // interpreter's load of the same absolute path answers it again. An earlier module of the name would be
    // filled in rather than replaced.
    forget_module(name);
    Ref module = call_method(imp(), "create_dynamic"_s, make_spec(name, loaded, false));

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
