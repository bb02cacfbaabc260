// The import statements of a module body. Both go through the builtin `__import__`.
#pragma once

#include "runtime/frame.h"

#include <span>

namespace runtime {

/// `import name`, for a name without dots.
void run_import(Frame& frame, int line, PyObject* name);

/// `from package import name as alias`
struct FromImport {
    py::Text package;
    py::Text name;
    py::Text alias;
    mutable py::Kept from_list;
};

void run_import(Frame& frame, int line, const FromImport& statement);

/// One statement a line.
inline void run_imports(Frame& frame, int first_line, std::span<const FromImport> statements) {
    for (const FromImport& statement : statements) run_import(frame, first_line++, statement);
}

}  // namespace runtime
