// Schema modules: each registers one proto file with the protobuf runtime and publishes its classes.
#pragma once

#include "loader/table.h"
#include "runtime/import_statement.h"

#include <span>

namespace api {

/// A field that carries options.
struct OptionField {
    py::Text message_key;
    py::Text name;
    py::Bytes options;
};

/// Where the descriptor of a message or a service lies in the serialized file.
struct ByteRange {
    py::Text key;
    int start;
    int end;
};

/// What the build derives from one proto file.
struct ProtoFile {
    py::Bytes serialized;
    py::Bytes options;
    std::span<const runtime::FromImport> dependencies;
    std::span<const OptionField> option_fields;
    std::span<const ByteRange> ranges;
};

/// The body of a row whose data is a `ProtoFile`.
py::Ref schema_body(PyThreadState* thread, PyObject* module, loader::Row* row);

}  // namespace api
