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
/// module. When the builtins lack it, this raises what the interpreter raises when its own lookup finds
/// nothing: for `__import__` the import statement's `ImportError` "__import__ not found", for the others a
/// name's `NameError`. The next call looks again.
py::Ref builtin(Builtin which);

}  // namespace runtime
