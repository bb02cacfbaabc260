#include "loader/hard_imports.h"

#include "python/modules.h"

using namespace py;

namespace loader {

PyObject* os_module() {
    static constinit Kept kept;
    return kept.get([] { return import_module("os"_s); });
}

PyObject* os_path() {
    static constinit Kept kept;
    return kept.get([] { return attr(os_module(), "path"_s); });
}

PyObject* importlib_bootstrap() {
    static constinit Kept kept;
    return kept.get([] { return import_module("importlib._bootstrap"_s); });
}

PyObject* importlib_resources() {
    static constinit Kept kept;
    return kept.get([] { return import_module("importlib.resources"_s); });
}

}  // namespace loader
