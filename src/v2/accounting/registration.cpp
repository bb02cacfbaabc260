// The function that puts a servicer into service on a gRPC server.
#include "python/call.h"
#include "runtime/function.h"
#include "v2/accounting/definitions.h"

using namespace py;
using runtime::Frame;

namespace api {
namespace {

enum Local { servicer, server, rpc_method_handlers, generic_handler };

Ref make_handler(Frame& frame, int line, const Rpc& rpc) {
    static constinit const runtime::Name factory_name = "unary_unary_rpc_method_handler";
    frame.step(line);
    const Ref factory = frame.global_attr(grpc, factory_name);
    frame.step(line + 1);
    const Ref behaviour = attr(frame.local(servicer), rpc.name);
    const Ref deserializer = message_function(frame, line + 2, rpc.request, "FromString"_s);
    const Ref serializer = message_function(frame, line + 3, rpc.response, "SerializeToString"_s);

    frame.at(line);
    return call(factory, Keywords<"request_deserializer", "response_serializer">{}, behaviour, deserializer,
                serializer);
}

Ref add_servicer_to_server(Frame& frame, std::size_t /*variant*/) {
    frame.step(lines::registration_entry(0));
    const Ref handlers = own(_PyDict_NewPresized(std::ssize(service.methods)));
    for (std::size_t index = 0; const Rpc& rpc : service.methods) {
        dict_set(handlers, rpc.name, make_handler(frame, lines::registration_entry(index++), rpc));
    }
    frame.set_local(rpc_method_handlers, handlers);

    const int line = lines::registration_entry(service.methods.size()) + 1;
    frame.at(line);
    const Ref handler =
        call_method(frame.global(grpc), "method_handlers_generic_handler"_s, service.full_name, handlers);
    frame.set_local(generic_handler, handler);

    frame.at(line + 2);
    call_method(frame.local(server), "add_generic_rpc_handlers"_s, tuple(handler));

    frame.at(line + 3);
    call_method(frame.local(server), "add_registered_method_handlers"_s, service.full_name, handlers);
    return none();
}

}  // namespace

void define_registration(Frame& module) {
    module.step(lines::registration());
    const Ref name = formatted("add_%sServicer_to_server", service.name);
    static constinit Kept code;
    code.get([&] {
        return function_code(module, name, {lines::registration(), lines::one_shot_class()},
                             tuple("servicer"_s, "server"_s, "rpc_method_handlers"_s, "generic_handler"_s),
                             /*local_count=*/2);
    });
    module.bind(name,
                runtime::make_function({.code = code, .body = add_servicer_to_server}, module.globals()));
}

}  // namespace api
