#include "accounting/package.h"

#include "accounting/module_table.h"
#include "accounting/start_up.h"
#include "loader/core.h"
#include "loader/module_setup.h"
#include "python/modules.h"

using namespace py;

namespace accounting {

Ref package_body(PyThreadState* thread, PyObject* module, loader::Row* row) {
    // Before the pre-load trigger, in which the setter guard may still act on the package's current module.
    package_row().current_module.set(Ref::borrow(module));
    start_up(module, module_table);
    loader::import_by_name("accounting-preLoad"_s);

    const auto set_up = [&] { loader::ModuleSetup(thread, module, package_row(), row).finish_package(); };
    const auto leave_sys_modules = [&] {
        if (const Ref name = dict_get(PyModule_GetDict(module), "__name__"_s)) forget_module(name);
    };
    on_failure(set_up, leave_sys_modules);

    loader::import_by_name("accounting-postLoad"_s);
    return Ref::borrow(module);
}

}  // namespace accounting
