// The runtime's generator, coroutine and cell types. No body of this extension makes an instance: the types
// exist so that the replacements in `type`, `inspect` and `types` have something to recognise.
#pragma once

#include "python/ref.h"

namespace runtime {

extern PyTypeObject generator_type;
extern PyTypeObject coroutine_type;
extern PyTypeObject async_generator_type;

void ready_generator_types();

enum class RunState { created, suspended, running, closed };

/// An instance of one of the three types above.
struct Resumable {
    /// Marked as finished, so that no inherited method tries to run it. Of its frame, which trails it, the
    /// interpreter then reads only the first word: the code object.
    PyGenObject head;
    RunState state;
};

}  // namespace runtime
