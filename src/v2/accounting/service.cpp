#include "v2/accounting/service.h"

#include "loader/module_setup.h"
#include "v2/accounting/definitions.h"

namespace api {

py::Ref service_body(PyThreadState* thread, PyObject* module, loader::Row* row) {
    return loader::ModuleSetup(thread, module, *row).run(lines::last(), [&](runtime::Frame& frame) {
        import_and_guard(frame, *row, service.schemas);
        define_stub(frame);
        define_servicer(frame);
        define_registration(frame);
        define_one_shot_calls(frame);
    });
}

}  // namespace api
