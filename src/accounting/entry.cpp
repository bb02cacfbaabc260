// The extension's only export, and the module definition that it answers.
#include "accounting/module_table.h"
#include "accounting/package.h"
#include "accounting/setattr_guard.h"
#include "accounting/start_up.h"
#include "python/error.h"

#include <string_view>

namespace accounting {
namespace {

constexpr char bare_name[] = "accounting";

void execute(PyObject* module) {
    // Once the table is prefixed, no row has the bare name. Until the start-up has completed, this is still
    // the first import, which finds its row before any prefixing.
    const bool found = !started_up() || std::string_view(package_row().name) == bare_name;
    loader::Row* row = found ? &package_row() : nullptr;
    package_body(PyThreadState_Get(), module, row);
    install_setattr_guard();
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(py::boundary<execute>)}, {}};
PyModuleDef definition = {.m_base = PyModuleDef_HEAD_INIT, .m_slots = slots};

}  // namespace
}  // namespace accounting

PyMODINIT_FUNC PyInit_accounting() {
    using namespace accounting;
    definition.m_name = imported_name() ? imported_name() : bare_name;
    return PyModuleDef_Init(&definition);
}
