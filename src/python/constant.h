// Constant objects: written down at compile time, made on first use, kept for the life of the process.
#pragma once

#include "python/error.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace py {

/// An interned str.
class Text {
public:
    constexpr Text(const char* text) : text_(text) {}

    operator PyObject*() const {
        return object_.get([this] { return own(PyUnicode_InternFromString(text_)); });
    }

private:
    const char* text_;
    mutable Kept object_;
};

/// A bytes object, from a string literal that may hold NULs.
class Bytes {
public:
    template <std::size_t size>
    constexpr Bytes(const char (&data)[size]) : data_(data, size - 1) {}

    operator PyObject*() const {
        return object_.get(
            [this] { return own(PyBytes_FromStringAndSize(data_.data(), std::ssize(data_))); });
    }

private:
    std::string_view data_;
    mutable Kept object_;
};

/// A string literal as a template argument.
template <std::size_t size>
struct Literal {
    constexpr Literal(const char (&literal)[size]) { std::copy_n(literal, size, text); }
    char text[size]{};
};

template <Literal literal>
inline constinit const Text text_of{literal.text};

/// `"name"_s` is the interned str "name".
template <Literal literal>
PyObject* operator""_s() {
    return text_of<literal>;
}

}  // namespace py
