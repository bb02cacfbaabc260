// How every "_pb2_grpc" module begins: its imports, and a warning when the gRPC runtime is too old for it.
#pragma once

#include "loader/table.h"
#include "runtime/import_statement.h"

#include <cstddef>
#include <span>

namespace api {

/// Where the guard's statements lie. The imports of the schema modules push those after them down.
struct GuardLines {
    static constexpr int grpc = 3;
    static constexpr int warnings = 4;
    static constexpr int schemas = 6;

    int schema_count;
    constexpr int versions() const { return 8 + schema_count; }
    constexpr int comparison() const { return 14 + schema_count; }
    constexpr int test() const { return 19 + schema_count; }
    constexpr int warning() const { return 20 + schema_count; }
    constexpr int last() const { return 29 + schema_count; }
};

/// The line on which the guard ends, in a module that imports so many schema modules.
constexpr int guard_last_line(std::size_t schema_count) {
    return GuardLines{static_cast<int>(schema_count)}.last();
}

/// Imports `grpc`, `warnings` and `schemas`, and checks the version of `grpc`.
void import_and_guard(runtime::Frame& frame, const loader::Row& row,
                      std::span<const runtime::FromImport> schemas);

/// The body of a companion module, which has nothing but the guard.
py::Ref companion_body(PyThreadState* thread, PyObject* module, loader::Row* row);

}  // namespace api
