#include "loader/traversable.h"

#include "loader/files.h"
#include "loader/hard_imports.h"
#include "loader/paths.h"
#include "python/call.h"
#include "python/modules.h"
#include "python/type.h"
#include "runtime/builtins.h"
#include "runtime/caches.h"

#include <span>

using namespace py;
using runtime::caches;

namespace loader {
namespace {

struct Traversable {
    PyObject head;
    const Row* row;
    PyObject* path;  ///< Owned. An exact str, so it can be part of no cycle.
};

Ref full_path(PyObject* self) {
    const auto& [head, row, path] = as<Traversable>(self);
    if (is_true(call_method(os_path(), "isabs"_s, path))) return Ref::borrow(path);
    Ref directory = module_directory(*row);
    return PyUnicode_GET_LENGTH(path) == 0 ? directory : join_path(directory, path);
}

/// `os.path.<function>` of the full path.
template <Literal function>
Ref ask_os_path(PyObject* self) {
    return call_method(os_path(), text_of<function>, full_path(self));
}

Ref itself(PyObject* self) {
    return Ref::borrow(self);
}

// Other paths

Ref with_path(PyObject* self, PyObject* path) {
    return new_traversable(*as<Traversable>(self).row, path);
}

Ref joined(PyObject* self, PyObject* children) {
    Ref path = Ref::borrow(as<Traversable>(self).path);
    for (PyObject* child : Items(children)) path = join_path(path, given_path(child));
    return with_path(self, path);
}

Ref joinpath(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!kwargs || PyDict_GET_SIZE(kwargs) == 0) return joined(self, args);
    return joined(self, tuple(parse(args, kwargs, "O:joinpath", "child")[0]));
}

bool is_traversable(PyObject* object);

Ref divide(PyObject* left, PyObject* right) {
    return is_traversable(left) ? joined(left, tuple(right)) : Ref::borrow(Py_NotImplemented);
}

Ref iterdir(PyObject* self) {
    Ref children = new_list();
    for (PyObject* name : Items(call_method(os_module(), "listdir"_s, full_path(self)))) {
        append(children, joined(self, tuple(name)));
    }
    return children;
}

Ref absolute(PyObject* self) {
    return with_path(self, ask_os_path<"abspath">(self));
}

Ref parent(PyObject* self) {
    return with_path(self, call_method(os_path(), "dirname"_s, ask_os_path<"abspath">(self)));
}

Ref as_posix(PyObject* self) {
    return call(caches.str_replace, full_path(self), separator(), "/"_s);
}

// The name and its pieces

struct FileName {
    explicit FileName(PyObject* self)
        : text(ask_os_path<"basename">(self)),
          last_dot(PyLong_AsSsize_t(call(caches.str_rfind, text, "."_s))) {}

    bool ends_with_dot() const { return is_true(call(caches.str_endswith, text, "."_s)); }

    Ref text;
    Py_ssize_t last_dot;
};

Ref suffix(PyObject* self) {
    const FileName name(self);
    return name.last_dot < 0 ? str("") : slice(name.text, name.last_dot);
}

Ref stem(PyObject* self) {
    const FileName name(self);
    return name.last_dot <= 0 || name.ends_with_dot() ? name.text : slice(name.text, 0, name.last_dot);
}

Ref suffixes(PyObject* self) {
    const FileName name(self);
    Ref found = new_list();
    if (name.ends_with_dot()) return found;
    const Items pieces(call(caches.str_split, call(caches.str_lstrip, name.text, "."_s), "."_s));
    for (PyObject* piece : std::span(pieces.begin() + 1, pieces.end())) append(found, concat("."_s, piece));
    return found;
}

// Content

Ref read_own_bytes(PyObject* self) {
    return read_bytes(full_path(self));
}

Ref read_text(PyObject* self, PyObject* args, PyObject* kwargs) {
    const auto [encoding] = parse(args, kwargs, "|O:read_text", "encoding");
    const Ref path = full_path(self);
    const Ref open = runtime::builtin(runtime::Builtin::open);
    return read_and_close(encoding ? call(open, Keywords<"encoding">{}, path, "r"_s, encoding)
                                   : call(open, path, "r"_s));
}

Ref open(PyObject* self, PyObject* args, PyObject* kwargs) {
    parse(args, kwargs, "|OOOOO:open", "mode", "buffering", "encoding", "errors", "newline");
    const Ref arguments = own(PySequence_Concat(tuple(full_path(self)), args));
    return own(PyObject_Call(runtime::builtin(runtime::Builtin::open), arguments, kwargs));
}

Ref leave_context(PyObject*, PyObject*, PyObject*) {
    return none();
}

// The type

Ref represent(PyObject* self) {
    const auto& [head, row, path] = as<Traversable>(self);
    return formatted("<vesk_resource_reader_files for package '%s' file %R>", row->name, path);
}

Ref compare(PyObject* self, PyObject* other, int operation) {
    const Ref left = full_path(self);
    return own(PyObject_RichCompare(left, own(PyObject_Str(other)), operation));
}

Py_hash_t hash(PyObject* self) {
    const Ref path = Ref::steal(boundary<full_path>(self));
    return path ? PyObject_Hash(path) : -1;
}

int refuse_assignment(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "readonly attribute");
    return -1;
}

void deallocate(PyObject* self) {
    PyObject_GC_UnTrack(self);
    Py_DECREF(as<Traversable>(self).path);
    PyObject_GC_Del(self);
}

PyMethodDef methods[] = {
    method_def<iterdir>("iterdir"),
    method_def<read_own_bytes>("read_bytes"),
    method_def<read_text>("read_text"),
    method_def<ask_os_path<"exists">>("exists"),
    method_def<ask_os_path<"isdir">>("is_dir"),
    method_def<ask_os_path<"isfile">>("is_file"),
    method_def<joinpath>("joinpath"),
    method_def<open>("open"),
    method_def<itself>("__enter__"),
    method_def<leave_context>("__exit__"),
    method_def<full_path>("__fspath__"),
    method_def<absolute>("absolute"),
    method_def<as_posix>("as_posix"),
    method_def<itself>("as_file"),
    {},
};

PyGetSetDef attributes[] = {
    getter_def<ask_os_path<"basename">>("name", refuse_assignment),
    getter_def<parent>("parent", refuse_assignment),
    getter_def<suffix>("suffix", refuse_assignment),
    getter_def<stem>("stem", refuse_assignment),
    getter_def<suffixes>("suffixes", refuse_assignment),
    {},
};

PyNumberMethods operators = {.nb_true_divide = boundary<divide>};

PyTypeObject traversable_type = {
    .tp_name = "vesk_resource_reader_files",
    .tp_basicsize = sizeof(Traversable),
    .tp_dealloc = deallocate,
    .tp_repr = boundary<represent>,
    .tp_as_number = &operators,
    .tp_hash = hash,
    .tp_str = boundary<full_path>,
    .tp_flags = Py_TPFLAGS_HAVE_GC,
    .tp_traverse = visit_nothing,
    .tp_richcompare = boundary<compare>,
    .tp_methods = methods,
    .tp_getset = attributes,
};

bool is_traversable(PyObject* object) {
    return Py_IS_TYPE(object, &traversable_type);
}

/// Our files are real files, so `as_file` need not make a temporary copy.
void register_with_as_file(PyObject* resources) {
    PyObject* type = as_object(&traversable_type);
    call_method(attr(resources, "as_file"_s), "register"_s, type, attr(type, "as_file"_s));
}

void ready_traversable_type() {
    static bool registered = false;
    if (registered) return;
    PyObject* resources = importlib_resources();
    ready_type(traversable_type);
    suppress(PyExc_Exception, [&] { register_with_as_file(resources); });
    suppress(PyExc_Exception, [] { register_with_as_file(import_module("importlib_resources"_s)); });
    registered = true;
}

}  // namespace

Ref new_traversable(const Row& row, PyObject* path) {
    ready_traversable_type();
    Ref exact_path = own(PyUnicode_FromObject(path));
    Ref self = allocate(traversable_type);
    as<Traversable>(self).row = &row;
    as<Traversable>(self).path = exact_path.release();
    return self;
}

}  // namespace loader
