// The import statements of a module body. Both go through the builtin `__import__`.
#pragma once

#include "runtime/frame.h"

#include <span>

namespace runtime {

/// `import name`, for a name without dots.
void run_import(Frame& frame, int line, PyObject* name);

/// `from package import name as alias`. Made by `from_import`, which shares each name with every statement
/// that uses it, so that each is made once.
struct FromImport {
    const py::Text& package;
    const py::Text& name;
    const py::Text& alias;
    mutable py::Kept from_list;
};

template <py::Literal package, py::Literal name, py::Literal alias>
constexpr FromImport from_import() {
    return {py::text_of<package>, py::text_of<name>, py::text_of<alias>};
}

void run_import(Frame& frame, int line, const FromImport& statement);

/// One statement a line.
inline void run_imports(Frame& frame, int first_line, std::span<const FromImport> statements) {
    for (const FromImport& statement : statements) run_import(frame, first_line++, statement);
}

}  // namespace runtime
