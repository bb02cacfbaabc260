// The client stub: its constructor asks a channel for one callable for each method.
#include "python/call.h"
#include "runtime/function.h"
#include "v2/accounting/definitions.h"

using namespace py;
using runtime::Frame;

namespace api {
namespace {

enum Local { self, channel };

Ref construct(Frame& frame, std::size_t /*variant*/) {
    static constinit runtime::MethodLookup unary_unary_of("unary_unary");
    for (std::size_t index = 0; const Rpc& rpc : service.methods) {
        const int line = lines::stub_statement(index++);
        frame.step(line);
        const Method unary_unary = unary_unary_of(frame.local(channel));
        const Ref serializer = message_function(frame, line + 2, rpc.request, "SerializeToString"_s);
        const Ref deserializer = message_function(frame, line + 3, rpc.response, "FromString"_s);

        frame.at(line);
        const Ref callable =
            unary_unary(Keywords<"request_serializer", "response_deserializer", "_registered_method">{},
                        rpc.path, serializer, deserializer, Py_True);
        rpc.stub_attribute(frame.local(self), rpc.name, callable);
    }
    return none();
}

void class_body(runtime::ClassBody& body) {
    const int def_line = lines::stub_class() + 3;
    body.step(def_line);
    static constinit Kept code;
    code.get([&] {
        return function_code(body.frame(), "__init__"_s, {def_line, lines::servicer_class()},
                             tuple("self"_s, "channel"_s));
    });
    body.store("__init__"_s,
               runtime::make_function({.code = code, .body = construct}, body.frame().globals()));
}

}  // namespace

void define_stub(Frame& module) {
    static constinit Kept code;
    define_service_class(module, "Stub", {lines::stub_class(), lines::servicer_class()}, code, class_body);
}

}  // namespace api
