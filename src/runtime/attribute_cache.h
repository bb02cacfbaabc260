// Attribute stores and method lookups on instances of ordinary classes, at the cost of the interpreter's own
// specialised instructions: each remembers what the last lookup in the type found, for as long as the type's
// version tag proves it unchanged, and reads the instance itself every time. What they remember is borrowed,
// so they keep nothing alive, and learning it runs no code: no finalizer, and so no other thread, can find
// them half updated.
#pragma once

#include "python/call.h"

#include <cstdint>

namespace runtime {

/// `object.<name> = value`, for one name.
class AttributeStore {
public:
    void operator()(PyObject* object, const py::Text& name, PyObject* value);

private:
    void learn(PyTypeObject* type, PyObject* name);

    std::uint32_t version_ = 0;  ///< Of a type whose instances keep the value at `index_`; 0 for none.
    Py_ssize_t index_ = 0;
};

/// `object.<name>`, looked up to be called, as `py::Method` looks it up, for one name.
class MethodLookup {
public:
    constexpr explicit MethodLookup(const char* name) : name_(name) {}

    py::Method operator()(PyObject* object);

private:
    bool shadowed_in(PyObject* object) const;
    void learn(PyTypeObject* type);

    py::Text name_;
    std::uint32_t version_ = 0;   ///< Of the type in which `method_` was found; 0 for none.
    PyObject* method_ = nullptr;  ///< Borrowed from that type, which holds it for as long as its tag is that.
    const void* keys_ = nullptr;  ///< The keys that the type's instances share; null when they have none.
    Py_ssize_t index_ = -1;       ///< Of the name among those keys, or -1.
    Py_ssize_t key_count_ = 0;    ///< The number of those keys.
};

}  // namespace runtime
