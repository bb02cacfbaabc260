// The runtime's types and kept objects are process-wide, so it serves one interpreter: the first that asks.
#pragma once

namespace runtime {

/// Raises `ImportError` when the runtime belongs to another interpreter. Touches no kept object before it
/// knows.
void claim_interpreter();

/// Whether the calling thread runs in the interpreter that claimed the runtime.
bool in_own_interpreter();

/// Lets `py::thread_is_ending` read the interpreter's note of its exit itself, where that is where it is
/// expected to be.
void find_exit_note();

}  // namespace runtime
