// The builtins module, and the builtin functions that the runtime calls.
#pragma once

#include "python/ref.h"

namespace runtime {

/// Keeps the builtins module and gives it the type `compiled_module`, which sees assignments to its
/// attributes.
void adopt_builtins();

PyObject* builtins_dict();

enum class Builtin { open, import, print, format };

/// The function as it was on first use or, for all but `format`, as it was last assigned to the builtins
/// module. When the builtins lack it, the interpreter exits.
py::Ref builtin(Builtin which);

}  // namespace runtime
