// Values that the start-up reads from the interpreter once.
#pragma once

#include "python/ref.h"

#include <string_view>

namespace runtime {

struct Caches {
    PyMemAllocatorEx object_allocator;
    PyMemAllocatorEx memory_allocator;

    /// Unbound methods: calling these cannot reach a subclass's override.
    py::Kept bytes_decode, str_encode, str_endswith, str_lstrip, str_replace, str_rfind, str_split,
        str_startswith;

    py::Kept version_info;

    /// The slots that the interpreter gives to a class that defines `__init__`, and one that defines
    /// `__iter__`.
    initproc class_init_slot;
    iternextfunc class_iternext_slot;
};

extern Caches caches;

void cache_allocators();
void cache_methods();
void cache_version_info();
void cache_class_slots();

/// A NUL-terminated copy that is never freed. For the start-up only: later, the allocator may be another.
const char* keep_text(std::string_view text);

/// `text.startswith(prefix)`; false when `text` is no str.
bool starts_with(PyObject* text, PyObject* prefix);

}  // namespace runtime
