// How every "_pb2_grpc" module begins: its imports, and a warning when the gRPC runtime is too old for it.
#pragma once

#include "loader/table.h"
#include "runtime/import_statement.h"

#include <cstddef>
#include <span>

namespace api {

/// The line on which the guard ends, in a module that imports so many schema modules.
constexpr int guard_last_line(std::size_t schema_count) {
    return 29 + static_cast<int>(schema_count);
}

/// Imports `grpc`, `warnings` and `schemas`, and checks the version of `grpc`.
void import_and_guard(runtime::Frame& frame, const loader::Row& row,
                      std::span<const runtime::FromImport> schemas);

/// The body of a companion module, which has nothing but the guard.
py::Ref companion_body(PyThreadState* thread, PyObject* module, loader::Row* row);

}  // namespace api
