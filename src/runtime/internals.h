// The interpreter's private layouts: its frames, which are the same in every 3.12 release, and the few parts
// of its objects that its specialised attribute instructions read. Include this sparingly.
#pragma once

#include "python/ref.h"

#include <atomic>
#include <cstdint>

#if PY_VERSION_HEX < 0x030C0000 || PY_VERSION_HEX >= 0x030D0000
#error "This extension relies on the frame layout of CPython 3.12."
#endif

#define Py_BUILD_CORE
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE

// The headers that declare the rest do not compile as C++, so it is written out here, as every 3.12 release
// lays it out.
namespace runtime::internal {

/// The start of the interpreter's process-wide state, up to the note that it has begun to exit.
struct RuntimeHead {
    int initialized;
    int preinitializing;
    int preinitialized;
    int core_initialized;
    int fully_initialized;
    std::atomic<std::uintptr_t> finalizing;  ///< The exiting thread's state, or 0.
};

extern "C" {
PyAPI_DATA(RuntimeHead) _PyRuntime;  // NOLINT(bugprone-reserved-identifier): the interpreter's own name.
}

/// The attribute values that an instance of a type with `Py_TPFLAGS_MANAGED_DICT` keeps in itself, one per
/// key that the type's instances share; null when the instance has moved them into a dict of its own.
inline PyObject** inline_values(PyObject* object) {
    const std::uintptr_t tagged = reinterpret_cast<std::uintptr_t*>(object)[-3];
    return (tagged & 1) != 0 ? reinterpret_cast<PyObject**>(tagged + 1) : nullptr;
}

/// Records that the empty value at `index` was given one, for the order in which `vars()` lists them.
inline void note_insertion(PyObject** values, Py_ssize_t index) {
    std::uint8_t* count = reinterpret_cast<std::uint8_t*>(values) - 2;
    ++*count;
    count[-*count] = static_cast<std::uint8_t>(index);
}

/// The keys that the instances of a type with `Py_TPFLAGS_MANAGED_DICT` share. They are only ever added to,
/// so a key keeps its index, and an unchanged count means unchanged keys.
struct SharedKeys {
    Py_ssize_t reference_count;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t count;

    static constexpr std::uint8_t split_kind = 2;

    /// Those of `type`, or null when its instances share none.
    static const SharedKeys* of(PyTypeObject* type) {
        if (!PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) ||
            !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
            return nullptr;
        }
        const auto* keys =
            reinterpret_cast<const SharedKeys*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
        return keys && keys->kind == split_kind ? keys : nullptr;
    }

    /// The index of the str `name`, compared as the interpreter compares these keys; -1 when it is not there.
    /// The key may be an equal str that is not interned: item assignment to an instance's `__dict__`, and
    /// `object.__setattr__`, store a name built at run time as it was given.
    Py_ssize_t index_of(PyObject* name) const {
        // The hash table's indices follow at once, and the entries follow them.
        const char* indices = reinterpret_cast<const char*>(this + 1);
        const auto* entries =
            reinterpret_cast<PyObject* const*>(indices + (std::size_t{1} << log2_index_bytes));
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* key = entries[2 * i];  // Each entry is a key and an unused value.
            if (key == name || _PyUnicode_EQ(key, name)) return i;
        }
        return -1;
    }
};

/// Whether every key of `dict` is a str. Looking a str up in such a dictionary runs no code, while a key of
/// any other type is compared by its own `__eq__`.
inline bool has_only_str_keys(PyObject* dict) {
    constexpr std::uint8_t general_kind = 0;
    // The keys of every dictionary begin as the shared ones do.
    const auto* keys = reinterpret_cast<const SharedKeys*>(py::as<PyDictObject>(dict).ma_keys);
    return keys->kind != general_kind;
}

}  // namespace runtime::internal
