#include "loader/hard_imports.h"

#include "python/call.h"
#include "python/modules.h"

using namespace py;

namespace loader {
namespace {

constinit Kept os, bootstrap;

}  // namespace

PyObject* os_module() {
    os_path();
    return os;
}

PyObject* os_path() {
    static constinit Kept kept;
    const auto path_of = [](PyObject* module) { return attr(module, "path"_s); };
    return kept.get([&] { return using_module(os, "os"_s, path_of); });
}

Ref spec_from_module(PyObject* module) {
    return using_module(bootstrap, "importlib._bootstrap"_s,
                        [&](PyObject* found) { return call_method(found, "_spec_from_module"_s, module); });
}

PyObject* module_spec_type() {
    static constinit Kept kept;
    return kept.get([] {
        return using_module(bootstrap, "importlib._bootstrap"_s,
                            [](PyObject* found) { return attr(found, "ModuleSpec"_s); });
    });
}

PyObject* importlib_resources() {
    static constinit Kept kept;
    return kept.get([] { return import_module("importlib.resources"_s); });
}

}  // namespace loader
