#include "loader/files.h"

#include "python/call.h"
#include "runtime/builtins.h"

using namespace py;

namespace loader {

Ref open_binary(PyObject* path) {
    return call(runtime::builtin(runtime::Builtin::open), path, "rb"_s, integer(0));
}

Ref read_and_close(PyObject* file) {
    Ref content;
    const auto close = [&] { call_method(file, "close"_s); };
    on_failure([&] { content = call_method(file, "read"_s); }, close);
    close();
    return content;
}

}  // namespace loader
