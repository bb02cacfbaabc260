// In C because the header that describes the interpreter's runtime state does not compile as C++.
#define Py_BUILD_CORE_MODULE
#include <Python.h>

#include <internal/pycore_runtime.h>

const char** package_context_slot(void) {
    return &_PyRuntime.imports.pkgcontext;
}
