// What the four definitions of the service module share. Each is a statement of the module's body, written
// once and driven by the method table.
#pragma once

#include "python/object.h"
#include "runtime/class_statement.h"
#include "runtime/frame.h"
#include "v2/accounting/service.h"
#include "v2/accounting/version_guard.h"

#include <cstddef>

namespace api {

void define_stub(runtime::Frame& module);
void define_servicer(runtime::Frame& module);
void define_registration(runtime::Frame& module);
void define_one_shot_calls(runtime::Frame& module);

/// Where the definitions lie in the module. Each takes a fixed number of lines for a method.
namespace lines {

/// The line of method `index` in a list that starts at `first`.
constexpr int of_method(int first, int per_method, std::size_t index) {
    return first + per_method * static_cast<int>(index);
}

inline int stub_class() {
    return guard_last_line(service.schemas.size()) + 3;
}
inline int stub_statement(std::size_t index) {
    return of_method(stub_class() + 9, 5, index);
}

inline int servicer_class() {
    return stub_statement(service.methods.size()) + 2;
}
inline int servicer_statements(std::size_t index) {
    return of_method(servicer_class() + 7, 6, index);
}

/// The `def` line of method `index`. The first stands nearer its statements than the others do.
inline int servicer_def(std::size_t index) {
    return index == 0 ? servicer_class() + 3 : servicer_statements(index) - 2;
}

inline int registration() {
    return servicer_statements(service.methods.size()) - 1;
}
inline int registration_entry(std::size_t index) {
    return of_method(registration() + 2, 5, index);
}

inline int one_shot_class() {
    return registration_entry(service.methods.size()) + 8;
}
inline int one_shot_decorator(std::size_t index) {
    return of_method(one_shot_class() + 3, 27, index);
}

inline int last() {
    return one_shot_decorator(service.methods.size());
}

}  // namespace lines

inline constinit const runtime::Name grpc = "grpc";

/// `<alias>.<class>.<function>`, each step looked up afresh, with a failure reported for `line`.
inline py::Ref message_function(runtime::Frame& frame, int line, const MessageClass& message,
                                PyObject* function) {
    frame.step(line);
    return py::attr(frame.global_attr(message.alias, message.name), function);
}

struct LineRange {
    int first;
    int last;
};

/// The code of a function that is defined in `scope`, the frame of a class body or of the module. The last
/// `local_count` of its variables are no parameters.
py::Ref function_code(const runtime::Frame& scope, PyObject* name, LineRange range, PyObject* variables,
                      int local_count = 0);

/// `class <service name><suffix>(object): <body>`. The body's code is made once and kept in `code`.
void define_service_class(runtime::Frame& module, const char* suffix, LineRange range, py::Kept& code,
                          void (*body)(runtime::ClassBody&));

}  // namespace api
