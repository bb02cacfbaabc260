#include "loader/resource_reader.h"

#include "loader/files.h"
#include "loader/hard_imports.h"
#include "loader/paths.h"
#include "loader/traversable.h"
#include "python/call.h"
#include "python/type.h"

using namespace py;

namespace loader {
namespace {

struct Reader {
    PyObject head;
    const Row* row;
};

const Row& row_of(PyObject* self) {
    return *as<Reader>(self).row;
}

/// The path of the resource that the one argument of a method names.
Ref path_argument(PyObject* self, PyObject* args, PyObject* kwargs, const char* format) {
    const Ref filename = given_path(parse(args, kwargs, format, "filename")[0]);
    return join_path(module_directory(row_of(self)), filename);
}

Ref resource_path(PyObject* self, PyObject* args, PyObject* kwargs) {
    return path_argument(self, args, kwargs, "O:resource_path");
}

Ref open_resource(PyObject* self, PyObject* args, PyObject* kwargs) {
    return open_binary(path_argument(self, args, kwargs, "O:open_resource"));
}

Ref is_resource(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call_method(os_path(), "isfile"_s, path_argument(self, args, kwargs, "O:is_resource"));
}

Ref contents(PyObject* self) {
    return call_method(os_module(), "listdir"_s, module_directory(row_of(self)));
}

Ref files(PyObject* self) {
    return new_traversable(row_of(self), ""_s);
}

Ref represent(PyObject* self) {
    return formatted("<vesk_resource_reader for '%s'>", row_of(self).name);
}

void deallocate(PyObject* self) {
    PyObject_GC_UnTrack(self);
    PyObject_GC_Del(self);
}

PyMethodDef methods[] = {
    method_def<resource_path>("resource_path"),
    method_def<open_resource>("open_resource"),
    method_def<is_resource>("is_resource"),
    method_def<contents>("contents"),
    method_def<files>("files"),
    {},
};

PyTypeObject reader_type = {
    .tp_name = "vesk_resource_reader",
    .tp_basicsize = sizeof(Reader),
    .tp_dealloc = deallocate,
    .tp_repr = boundary<represent>,
    .tp_flags = Py_TPFLAGS_HAVE_GC,
    .tp_traverse = visit_nothing,
    .tp_methods = methods,
};

}  // namespace

void ready_resource_reader_type() {
    ready_type(reader_type);
}

Ref new_resource_reader(const Row& row) {
    Ref self = allocate(reader_type);
    as<Reader>(self).row = &row;
    return self;
}

}  // namespace loader
