// The runtime's types and kept objects are process-wide, so it serves one interpreter: the first that asks.
#pragma once

namespace runtime {

/// Raises `ImportError` when the runtime belongs to another interpreter. Touches no kept object before it
/// knows.
void claim_interpreter();

/// Whether the calling thread runs in the interpreter that claimed the runtime.
bool in_own_interpreter();

}  // namespace runtime
