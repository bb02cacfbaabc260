// Process-wide replacements that let the standard library accept the runtime's objects. Each answers for
// those objects and hands everything else to what it replaced. Each either happens whole or fails without
// effect, and must not be repeated once it has happened.
#pragma once

#include "python/ref.h"

#include <string_view>

namespace runtime {

/// Makes `compiled_function == types.FunctionType` true, and likewise for methods and the generator types.
void replace_type_comparison();

void replace_getgeneratorstate();
void replace_getcoroutinestate();
void replace_types_coroutine();

/// Replaces `types._GeneratorWrapper` and `inspect._get_code_position`.
void run_types_patch();

void replace_getframemodulename();

/// A module's code as compiling its source at run time would make it, marshalled when the extension is built:
/// one for each optimization level, the highest also serving any level above it.
struct MarshalledCode {
    std::string_view levels[3];
};

/// Runs `source` as a module that does not stay in `sys.modules`, and answers the module.
py::Ref run_patch_module(const char* name, const char* source);
/// The same for code compiled from a source, at the interpreter's optimization level.
py::Ref run_patch_module(const char* name, const MarshalledCode& code);

/// The code of src/runtime/types_patch.py, with the file name "<exec>". The build generates it.
extern const MarshalledCode types_patch;

}  // namespace runtime
