// The few failures that end the process.
#pragma once

#include "python/ref.h"

#include <cstdlib>

namespace runtime {

/// Prints the pending exception and aborts.
[[noreturn]] inline void print_error_and_abort() {
    PyErr_PrintEx(0);
    std::abort();
}

}  // namespace runtime
