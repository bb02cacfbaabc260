#include "runtime/caches.h"

#include "python/call.h"

#include <new>

using namespace py;

namespace runtime {

constinit Caches caches{};

void cache_allocator() {
    PyMem_GetAllocator(PYMEM_DOMAIN_MEM, &caches.memory_allocator);
}

void cache_methods() {
    PyObject* text = as_object(&PyUnicode_Type);
    caches.str_encode.set(attr(text, "encode"_s));
    caches.str_endswith.set(attr(text, "endswith"_s));
    caches.str_lstrip.set(attr(text, "lstrip"_s));
    caches.str_replace.set(attr(text, "replace"_s));
    caches.str_rfind.set(attr(text, "rfind"_s));
    caches.str_split.set(attr(text, "split"_s));
    caches.str_startswith.set(attr(text, "startswith"_s));
}

const char* keep_text(std::string_view text) {
    const PyMemAllocatorEx& allocator = caches.memory_allocator;
    auto* copy = static_cast<char*>(allocator.calloc(allocator.ctx, text.size() + 1, 1));
    if (!copy) throw std::bad_alloc();
    text.copy(copy, text.size());
    return copy;
}

bool starts_with(PyObject* text, PyObject* prefix) {
    return PyUnicode_Check(text) && is_true(call(caches.str_startswith, text, prefix));
}

}  // namespace runtime
