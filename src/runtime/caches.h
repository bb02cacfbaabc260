// Values that the start-up reads from the interpreter once.
#pragma once

#include "python/ref.h"

#include <string_view>

namespace runtime {

struct Caches {
    PyMemAllocatorEx memory_allocator;

    /// Unbound methods: calling these cannot reach a subclass's override.
    py::Kept str_encode, str_endswith, str_lstrip, str_replace, str_rfind, str_split, str_startswith;
};

extern Caches caches;

void cache_allocator();
void cache_methods();

/// A NUL-terminated copy that is never freed. For the start-up only: later, the allocator may be another.
const char* keep_text(std::string_view text);

/// `text.startswith(prefix)`; false when `text` is no str.
bool starts_with(PyObject* text, PyObject* prefix);

}  // namespace runtime
