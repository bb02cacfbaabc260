// The class of one-shot calls: static methods that call a target without a stub or a channel.
#include "python/call.h"
#include "python/modules.h"
#include "runtime/function.h"
#include "v2/accounting/definitions.h"

using namespace py;
using runtime::Frame;

namespace api {
namespace {

enum Local {
    request,
    target,
    options,
    channel_credentials,
    call_credentials,
    insecure,
    compression,
    wait_for_ready,
    timeout,
    metadata,
};

Ref parameter_names() {
    return tuple("request"_s, "target"_s, "options"_s, "channel_credentials"_s, "call_credentials"_s,
                 "insecure"_s, "compression"_s, "wait_for_ready"_s, "timeout"_s, "metadata"_s);
}

PyObject* defaults() {
    static constinit Kept kept;
    return kept.get(
        [] { return tuple(tuple(), Py_None, Py_None, Py_False, Py_None, Py_None, Py_None, Py_None); });
}

int def_line(std::size_t index) {
    return lines::one_shot_decorator(index) + 1;
}

/// `grpc.experimental`, of the module-level `grpc`. Some releases of gRPC import it only along with the first
/// channel, and a process that makes one-shot calls may have none.
Ref experimental_of(const Frame& frame) {
    static constinit const runtime::Name experimental = "experimental";
    if (PyObject* found = frame.find_global_attr(grpc, experimental)) return Ref::borrow(found);

    const Ref module = frame.global(grpc);
    if (module == loaded_module(grpc)) {
        if (Ref found = optional_attr(module, experimental)) return found;
        suppress(PyExc_ModuleNotFoundError, [] { import_module("grpc.experimental"_s); });
    }
    return attr(module, experimental);
}

Ref call_once(Frame& frame, std::size_t index) {
    static constinit const runtime::Name callee_name = "unary_unary";
    const Rpc& rpc = service.methods[index];
    const int line = def_line(index) + 10;

    frame.step(line);
    const Ref unary_unary = module_attr(experimental_of(frame), callee_name);
    const Ref serializer = message_function(frame, line + 4, rpc.request, "SerializeToString"_s);
    const Ref deserializer = message_function(frame, line + 5, rpc.response, "FromString"_s);

    // The callee takes `insecure` before `call_credentials`, unlike our own signature.
    frame.at(line);
    return tail_call(unary_unary, Keywords<"_registered_method">{}, frame.local(request), frame.local(target),
                     rpc.path, serializer, deserializer, frame.local(options),
                     frame.local(channel_credentials), frame.local(insecure), frame.local(call_credentials),
                     frame.local(compression), frame.local(wait_for_ready), frame.local(timeout),
                     frame.local(metadata), Py_True);
}

void class_body(runtime::ClassBody& body) {
    for (std::size_t index = 0; index < service.methods.size(); ++index) {
        const Rpc& rpc = service.methods[index];
        const Ref decorator = body.lookup("staticmethod"_s, as_object(&PyStaticMethod_Type));

        body.step(def_line(index));
        PyObject* code = rpc.one_shot_code.get([&] {
            return function_code(body.frame(), rpc.name,
                                 {def_line(index), lines::one_shot_decorator(index + 1)}, parameter_names());
        });
        const Ref function = runtime::make_function(
            {.code = code, .body = call_once, .variant = index, .defaults = defaults()},
            body.frame().globals());

        body.at(lines::one_shot_decorator(index));
        const Ref member = call(decorator, function);
        body.step(def_line(index));
        body.store(rpc.name, member);
    }
}

}  // namespace

void define_one_shot_calls(Frame& module) {
    static constinit Kept code;
    define_service_class(module, "", {lines::one_shot_class(), lines::last()}, code, class_body);
}

}  // namespace api
