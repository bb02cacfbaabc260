#include "loader/compiled_record.h"

#include "loader/paths.h"
#include "python/object.h"

#include <iterator>

using namespace py;

namespace loader {
namespace {

PyStructSequence_Field fields[] = {
    {"major", "Major release number"},
    {"minor", "Minor release number"},
    {"micro", "Micro release number"},
    {"releaselevel", "'alpha', 'beta', 'candidate', or 'release'"},
    {"containing_dir", "directory of the containing binary"},
    {"standalone", "boolean indicating a build that carries its own interpreter"},
    {"onefile", "boolean indicating a single-file program"},
    {"macos_bundle_mode", "boolean indicating a macOS application bundle"},
    {"no_asserts", "boolean indicating that assertions are left out"},
    {"no_docstrings", "boolean indicating that docstrings are left out"},
    {"no_annotations", "boolean indicating that annotations are left out"},
    {"module", "boolean indicating an extension module build"},
    {"main", "name of main module at runtime"},
    {"original_argv0", "argv[0] as a single-file program received it, None otherwise"},
    {"extension_filename", "file name of the loaded extension, None when there is none"},
    {},
};

PyStructSequence_Desc description = {
    .name = "builtins.__vesk_version__",
    .doc = "__compiled__\n\nVersion information as a named tuple.",
    .fields = fields,
    .n_in_sequence = static_cast<int>(std::size(fields)) - 1,
};

constinit Kept record_type, record;

}  // namespace

void make_compiled_record(PyObject* main) {
    // A new type rather than one in static storage: a static type that fails half made cannot be made again,
    // while a new one that fails is simply gone. It is as immutable as a static one.
    PyObject* type = record_type.get([] {
        PyTypeObject* made = PyStructSequence_NewType(&description);
        // When it cannot copy the type's name, the interpreter (3.12.1) answers null without an exception.
        if (!made && !PyErr_Occurred()) PyErr_NoMemory();
        Ref owned = own(as_object(made));
        // Its dotted name gave it its module; setting the name alone keeps that module out of the reprs, as
        // for a static type.
        set_attr(owned, "__name__"_s, "__vesk_version__"_s);
        made->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
        return owned;
    });

    const Ref values = tuple(integer(4), integer(2), integer(2), "release"_s, extension_directory(),
                             /*standalone=*/Py_False, /*onefile=*/Py_False, /*macos_bundle_mode=*/Py_False,
                             /*no_asserts=*/Py_False, /*no_docstrings=*/Py_True, /*no_annotations=*/Py_False,
                             /*module=*/Py_True, main, /*original_argv0=*/Py_None, extension_path());
    record.set(own(PyObject_CallOneArg(type, values)));
}

PyObject* compiled_record() {
    return record;
}

}  // namespace loader
