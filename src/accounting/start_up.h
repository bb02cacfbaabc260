// The one-time start-up: readies the runtime and the loader, and makes the process-wide replacements.
#pragma once

#include "loader/table.h"

namespace accounting {

/// Does whatever is left of the start-up: all of it at the first import, the rest after a step has failed,
/// and nothing once it is done. `module` is the extension's own, and `table` what its finder serves, from the
/// moment that the start-up has completed.
void start_up(PyObject* module, const loader::Table& table);

/// Whether the start-up has completed.
bool started_up();

/// The full name under which the extension was first imported; null before the start-up has read it.
const char* imported_name();

}  // namespace accounting
