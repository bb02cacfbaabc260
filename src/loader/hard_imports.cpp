#include "loader/hard_imports.h"

#include "python/call.h"
#include "python/modules.h"
#include "runtime/builtins.h"

#include <cstdlib>

using namespace py;

namespace loader {
namespace {

Ref import_or_abort(const char* name, const char* label) {
    Ref module;
    if (attempt([&] { module = import_module(str(name)); })) return module;

    // Looked up while the import's exception is pending, for that to be printed if `print` is missing.
    Ref print;
    const bool found = attempt([&] { print = runtime::builtin(runtime::Builtin::print); });
    keeping_error([&] {
        const Ref out = Ref::borrow(PySys_GetObject("stdout"));
        if (!found || !out) return;
        const Ref line = formatted("%s : \"Unexpected failure of hard import of '%s'\"\n", label, name);
        call(print, Keywords<"end", "file">{}, line, ""_s, out);
        call_method(out, "flush"_s);  // Or the line would die in the buffer.
    });
    std::abort();
}

}  // namespace

PyObject* os_module() {
    static constinit Kept kept;
    return kept.get([] { return import_or_abort("os", "IMPORT_HARD_OS"); });
}

PyObject* importlib_resources() {
    static constinit Kept kept;
    return kept.get(
        [] { return import_or_abort("importlib.resources", "IMPORT_HARD_IMPORTLIB__RESOURCES"); });
}

PyObject* os_path() {
    static constinit Kept kept;
    return kept.get([] { return attr(os_module(), "path"_s); });
}

PyObject* importlib_bootstrap() {
    static constinit Kept kept;
    return kept.get([] { return import_module("importlib._bootstrap"_s); });
}

}  // namespace loader
