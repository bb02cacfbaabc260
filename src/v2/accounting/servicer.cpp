// The servicer base class: each of its methods refuses the call as unimplemented.
#include "python/call.h"
#include "runtime/function.h"
#include "v2/accounting/definitions.h"

using namespace py;
using runtime::Frame;

namespace api {
namespace {

enum Local { self, request, context };

Ref refuse_call(Frame& frame, std::size_t index) {
    const int line = lines::servicer_statements(index);
    PyObject* not_implemented = "Method not implemented!"_s;

    frame.at(line);
    const Method set_code(frame.local(context), "set_code"_s);
    set_code(attr(frame.global(grpc), "StatusCode"_s, "UNIMPLEMENTED"_s));

    frame.at(line + 1);
    call_method(frame.local(context), "set_details"_s, not_implemented);

    frame.at(line + 2);
    PyErr_SetObject(PyExc_NotImplementedError, not_implemented);
    return {};
}

void class_body(runtime::ClassBody& body) {
    for (std::size_t index = 0; index < service.methods.size(); ++index) {
        const Rpc& rpc = service.methods[index];
        const int statements = lines::servicer_statements(index);
        const int def_line = lines::servicer_def(index);

        body.step(def_line);
        PyObject* code = rpc.servicer_code.get([&] {
            return function_code(body.frame(), rpc.name, {def_line, statements + 2},
                                 tuple("self"_s, "request"_s, "context"_s));
        });
        body.store(rpc.name, runtime::make_function({.code = code, .body = refuse_call, .variant = index},
                                                    body.frame().globals()));
    }
}

}  // namespace

void define_servicer(Frame& module) {
    static constinit Kept code;
    define_service_class(module, "Servicer", {lines::servicer_class(), lines::registration()}, code,
                         class_body);
}

}  // namespace api
