#include "loader/paths.h"

#include "python/call.h"
#include "runtime/caches.h"

#include <algorithm>

using namespace py;

namespace loader {
namespace {

// Both spellings of a path are compiled everywhere, though each system uses one.

[[maybe_unused]] Ref decode(const std::string& path) {
    return own(PyUnicode_DecodeFSDefaultAndSize(path.data(), std::ssize(path)));
}

[[maybe_unused]] Ref decode(const std::wstring& path) {
    return own(PyUnicode_FromWideChar(path.data(), std::ssize(path)));
}

[[maybe_unused]] void encode(PyObject* text, std::string& path) {
    const Ref bytes = own(PyUnicode_EncodeFSDefault(text));
    path.assign(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
}

[[maybe_unused]] void encode(PyObject* text, std::wstring& path) {
    path.resize(check(PyUnicode_AsWideChar(text, nullptr, 0)) - 1);
    check(PyUnicode_AsWideChar(text, path.data(), std::ssize(path)));
}

/// The module's directory below the extension's own.
std::string relative_directory(const Row& row) {
    const std::string_view name = row.source_name();
    return dots_to_separators(row.has(package) ? name : name.substr(0, name.rfind('.')));
}

}  // namespace

PyObject* separator() {
    static constinit Kept kept;
    return kept.get([] { return str({&platform::separator, 1}); });
}

PyObject* extension_path() {
    static constinit Kept kept;
    return kept.get([] { return path_str(platform::own_path()); });
}

PyObject* extension_directory() {
    static constinit Kept kept;
    return kept.get([] {
        const Py_ssize_t cut =
            PyLong_AsSsize_t(call(runtime::caches.str_rfind, extension_path(), separator()));
        return cut < 0 ? Ref::borrow(extension_path()) : slice(extension_path(), 0, cut);
    });
}

Ref given_path(PyObject* path) {
    Ref text = own(PyOS_FSPath(path));
    if (!PyUnicode_Check(text))
        raise(PyExc_TypeError, "a file name must be a str, not %s", Py_TYPE(text)->tp_name);
    return text;
}

Ref join_path(PyObject* directory, PyObject* name) {
    if (PyUnicode_GET_LENGTH(directory) == 0) return Ref::borrow(name);
    return concat(concat(directory, separator()), name);
}

std::string dots_to_separators(std::string_view name) {
    std::string path(name);
    std::ranges::replace(path, '.', platform::separator);
    return path;
}

Ref module_directory(const Row& row) {
    return join_path(extension_directory(), str(relative_directory(row)));
}

Ref module_file(const Row& row) {
    // The text cannot change: only the prefixing renames rows, before any module is served, and it keeps
    // both the name's last part and the name that gives the directory.
    PyObject* relative = row.relative_file.get([&] {
        const std::string_view name = row.name;
        std::string file = relative_directory(row) + platform::separator;
        file += row.has(package) ? "__init__" : name.substr(name.rfind('.') + 1);
        file += row.has(extension_file) ? platform::extension_suffix : ".py";
        return str(file);
    });
    return join_path(extension_directory(), relative);
}

platform::Path native_path(PyObject* path) {
    platform::Path native;
    encode(path, native);
    return native;
}

Ref path_str(const platform::Path& path) {
    return decode(path);
}

}  // namespace loader
