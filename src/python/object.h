// Everyday operations on objects. Each throws `Error` when the interpreter reports a failure.
#pragma once

#include "python/constant.h"

#include <optional>
#include <string_view>

namespace py {

// Attributes and items

inline Ref attr(PyObject* object, PyObject* name) {
    return own(PyObject_GetAttr(object, name));
}

/// `object.first.second...`
template <class... Names>
Ref attr(PyObject* object, PyObject* first, PyObject* second, const Names&... rest) {
    return attr(attr(object, first), second, rest...);
}

/// Empty where `attr` would raise `AttributeError`.
inline Ref optional_attr(PyObject* object, PyObject* name) {
    PyObject* value = nullptr;
    check(_PyObject_LookupAttr(object, name, &value));
    return Ref::steal(value);
}

inline void set_attr(PyObject* object, PyObject* name, PyObject* value) {
    check(PyObject_SetAttr(object, name, value));
}

/// The same for a name that is known to be an interned str, which spares the checks.
inline void set_attr(PyObject* object, const Text& name, PyObject* value) {
    const setattrofunc set = Py_TYPE(object)->tp_setattro;
    check((set ? set : PyObject_SetAttr)(object, name, value));
}

inline Ref item(PyObject* object, PyObject* key) {
    return own(PyObject_GetItem(object, key));
}

inline void set_item(PyObject* object, PyObject* key, PyObject* value) {
    check(PyObject_SetItem(object, key, value));
}

// Tests

inline bool is_true(PyObject* object) {
    return check(PyObject_IsTrue(object)) != 0;
}

inline bool equal(PyObject* left, PyObject* right) {
    return check(PyObject_RichCompareBool(left, right, Py_EQ)) != 0;
}

// Numbers and containers

inline Ref integer(long value) {
    return own(PyLong_FromLong(value));
}

template <class... Values>
Ref tuple(const Values&... values) {
    return own(PyTuple_Pack(sizeof...(values), static_cast<PyObject*>(values)...));
}

inline Ref new_list() {
    return own(PyList_New(0));
}

inline void append(PyObject* list, PyObject* value) {
    check(PyList_Append(list, value));
}

inline Ref new_dict() {
    return own(PyDict_New());
}

/// Empty when the key is missing.
inline Ref dict_get(PyObject* dict, PyObject* key) {
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value && PyErr_Occurred()) propagate();
    return Ref::borrow(value);
}

inline void dict_set(PyObject* dict, PyObject* key, PyObject* value) {
    check(PyDict_SetItem(dict, key, value));
}

/// A snapshot of an iterable for a range-based `for`: the loop may run code that changes the original.
class Items {
public:
    explicit Items(PyObject* iterable) : tuple_(own(PySequence_Tuple(iterable))) {}

    PyObject** begin() const { return as<PyTupleObject>(tuple_).ob_item; }
    PyObject** end() const { return begin() + Py_SIZE(tuple_); }

private:
    Ref tuple_;
};

// Strings

inline Ref str(std::string_view utf8) {
    return own(PyUnicode_FromStringAndSize(utf8.data(), std::ssize(utf8)));
}

/// A str in the notation of `PyUnicode_FromFormat`.
template <class... Args>
Ref formatted(const char* format, const Args&... args) {
    return own(PyUnicode_FromFormat(format, vararg(args)...));
}

inline Ref concat(PyObject* left, PyObject* right) {
    return own(PyUnicode_Concat(left, right));
}

/// `text[start:end]`, for indices that are not negative.
inline Ref slice(PyObject* text, Py_ssize_t start, Py_ssize_t end = PY_SSIZE_T_MAX) {
    return own(PyUnicode_Substring(text, start, end));
}

/// The NUL-terminated UTF-8 form, which lives as long as `text`; none when `text` holds a lone surrogate.
/// Raises `TypeError` when it is no str.
std::optional<std::string_view> utf8(PyObject* text);

/// A dotted name cut at its last dot.
struct DottedName {
    explicit DottedName(PyObject* name);

    Ref parent;  ///< Empty when there is no dot.
    Ref last;
};

}  // namespace py
