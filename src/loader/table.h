// The module table: the modules that the loader serves.
#pragma once

#include "python/ref.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace loader {

struct Row;

/// Fills `module` and answers it, or throws.
using Body = py::Ref (*)(PyThreadState* thread, PyObject* module, Row* row);

enum Flag : std::uint32_t {
    /// The module is an extension file of its own. `create_module` runs the body, without a module, to load
    /// it.
    extension_file = 1,
    package = 2,
    /// The module is a marshalled code object in the bytecode table, and has no body.
    bytecode = 4,
    /// A load trigger whose failure aborts the process.
    critical = 8,
    /// Cannot be imported but as a load trigger.
    hidden = 16,
    /// A failure to load is raised as a `RuntimeError` that names the module.
    wrap_failure = 32,
};

struct Row {
    const char* name;
    const char* unprefixed_name = nullptr;  ///< The name before `prefix_table` changed it, if it did.
    Body body = nullptr;
    std::uint32_t bytecode_index = 0;
    std::uint32_t bytecode_size = 0;
    std::uint32_t flags = 0;
    const void* data = nullptr;  ///< What a body that serves many rows needs to know of this one.

    py::Kept code;                   ///< Of the module frame, from the body's first run.
    py::Kept current_module;         ///< Of the body's latest run.
    std::size_t name_size = 0;       ///< Of `name`, from when the table is served.
    mutable py::Kept relative_file;  ///< Of the module, below the extension's directory; made on first need.

    bool has(Flag flag) const { return (flags & flag) != 0; }
    const char* source_name() const { return unprefixed_name ? unprefixed_name : name; }
};

struct Table {
    std::span<Row> rows;
    std::span<const char* const> bytecode;
};

/// The table being served. It is empty until `set_table`, and so no row is served before then.
const Table& table();
/// Starts to serve `served`, whose names no longer change.
void set_table(const Table& served);

/// When the extension is imported as "parent.name", moves the rows of "name" and below it under "parent".
/// Done before the table is served. After a failure it may be called again.
void prefix_table(const Table& table, const char* full_name);

enum class Hidden { skipped, allowed };

/// The row of this name, or null. Raises `TypeError` when `name` is no str.
Row* find_row(PyObject* name, Hidden hidden_rows = Hidden::skipped);

/// The row named `head` followed by `tail`, or null.
Row* find_row(std::string_view head, std::string_view tail, Hidden hidden_rows);

/// The row of the package directly above `name`, or null.
Row* find_parent_row(PyObject* name);

}  // namespace loader
