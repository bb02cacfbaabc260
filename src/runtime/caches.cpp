#include "runtime/caches.h"

#include "python/call.h"
#include "python/modules.h"

#include <new>

using namespace py;

namespace runtime {
namespace {

/// A class whose body defines the one method `name`.
Ref throwaway_class(PyTypeObject& base, PyObject* name) {
    Ref members = new_dict();
    dict_set(members, name,
             Py_True);  // Anything but a slot wrapper makes the interpreter use its generic slot.
    return call(as_object(&PyType_Type), "throwaway"_s, tuple(as_object(&base)), members);
}

}  // namespace

constinit Caches caches{};

void cache_allocators() {
    PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &caches.object_allocator);
    PyMem_GetAllocator(PYMEM_DOMAIN_MEM, &caches.memory_allocator);
}

void cache_methods() {
    PyObject* text = as_object(&PyUnicode_Type);
    caches.bytes_decode.set(attr(as_object(&PyBytes_Type), "decode"_s));
    caches.str_encode.set(attr(text, "encode"_s));
    caches.str_endswith.set(attr(text, "endswith"_s));
    caches.str_lstrip.set(attr(text, "lstrip"_s));
    caches.str_replace.set(attr(text, "replace"_s));
    caches.str_rfind.set(attr(text, "rfind"_s));
    caches.str_split.set(attr(text, "split"_s));
    caches.str_startswith.set(attr(text, "startswith"_s));
}

void cache_version_info() {
    caches.version_info.set(sys_attr("version_info"_s));
}

void cache_class_slots() {
    caches.class_init_slot = as<PyTypeObject>(throwaway_class(PyLong_Type, "__init__"_s)).tp_init;
    caches.class_iternext_slot = Py_TYPE(call(throwaway_class(PyBaseObject_Type, "__iter__"_s)))->tp_iternext;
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
