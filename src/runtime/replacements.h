// Process-wide replacements that let the standard library accept the runtime's objects. Each answers for
// those objects and hands everything else to what it replaced. Each either happens whole or fails without
// effect, and must not be repeated once it has happened.
#pragma once

#include "python/ref.h"

namespace runtime {

/// Makes `compiled_function == types.FunctionType` true, and likewise for methods and the generator types.
void replace_type_comparison();

void replace_getgeneratorstate();
void replace_getcoroutinestate();
void replace_types_coroutine();

/// Replaces `types._GeneratorWrapper` and `inspect._get_code_position`.
void run_types_patch();

void replace_getframemodulename();

/// Runs `source` as a module that does not stay in `sys.modules`, and answers the module.
py::Ref run_patch_module(const char* name, const char* source);

}  // namespace runtime
