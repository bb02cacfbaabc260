#include "v2/accounting/definitions.h"

#include "runtime/code.h"

using namespace py;
using runtime::Frame;

namespace api {

Ref function_code(const Frame& scope, PyObject* name, LineRange range, PyObject* variables, int local_count) {
    const Ref qualified_name = scope.is_module() ? Ref::borrow(name) : formatted("%U.%U", scope.name(), name);
    return runtime::make_code({
        .file = scope.file(),
        .name = name,
        .qualified_name = qualified_name,
        .first_line = range.first,
        .last_line = range.last,
        .variables = variables,
        .parameter_count = static_cast<int>(PyTuple_GET_SIZE(variables)) - local_count,
        .flags = CO_OPTIMIZED | CO_NEWLOCALS,
    });
}

void define_service_class(Frame& module, const char* suffix, LineRange range, Kept& code,
                          void (*body)(runtime::ClassBody&)) {
    module.step(range.first);
    code.get([&] {
        const Ref name = formatted("%s%s", service.name, suffix);
        return runtime::make_code(
            {.file = module.file(), .name = name, .first_line = range.first, .last_line = range.last});
    });
    define_class(module, {.code = code, .bases = tuple(as_object(&PyBaseObject_Type)), .body = body});
}

}  // namespace api
