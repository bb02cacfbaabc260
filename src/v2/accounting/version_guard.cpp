/*
 * Carries out the opening statements of a gRPC companion module from C++, keeping a Python frame
 * on the line that each stands for. Imports come first, then the constants, the version
 * comparison, and a warning if the runtime is too old. Steps leave their results in globals that
 * later ones read back by name, so the order matters. Line numbers shift with the number of schema
 * modules imported.
 */
#include "v2/accounting/version_guard.h"

#include "loader/module_setup.h"
#include "python/call.h"
#include "runtime/builtins.h"

#include <algorithm>
#include <string>

using namespace py;
using runtime::Frame;

namespace api {
namespace {

constinit const runtime::FromImport comparison =
    runtime::from_import<"grpc._utilities", "first_version_is_lower", "first_version_is_lower">();

/// The warning's text, a piece a line from `line` on.
Ref warning_text(Frame& frame, int line, const loader::Row& row) {
    Ref text = str("");
    // Moves the frame on before it reads the global, so a missing name or a failing format is
    // charged to this piece's own line.
    const auto piece = [&](PyObject* before, PyObject* name, PyObject* after) {
        frame.step(line++);
        const Ref value = frame.global(name);
        const Ref shown = call(runtime::builtin(runtime::Builtin::format), value, ""_s);
        text = concat(text, concat(concat(before, shown), after));
    };
    std::string path = row.name;
    std::ranges::replace(path, '.', '/');

    piece("The grpc package installed is at version "_s, "GRPC_VERSION"_s, ","_s);
    // No global is shown here, so this piece skips the lambda and must advance `line` itself, or
    // the later pieces would be one line off.
    frame.step(line++);
    text = concat(text, formatted(" but the generated code in %s.py depends on", path.c_str()));
    piece(" grpcio>="_s, "GRPC_GENERATED_VERSION"_s, "."_s);
    piece(" Please upgrade your grpc module to grpcio>="_s, "GRPC_GENERATED_VERSION"_s, ""_s);
    piece(" or downgrade your generated code using grpcio-tools<="_s, "GRPC_VERSION"_s, "."_s);
    piece(" This warning will become an error in "_s, "EXPECTED_ERROR_RELEASE"_s, ","_s);
    piece(" scheduled for release on "_s, "SCHEDULED_RELEASE_DATE"_s, "."_s);
    return text;
}

void warn_of_old_runtime(Frame& frame, int line, const loader::Row& row) {
    frame.step(line);
    const Method warn(frame.global("warnings"_s), "warn"_s);
    const Ref text = warning_text(frame, line + 1, row);
    frame.step(line + 8);  // After the text's seven lines.
    const Ref category = frame.global("RuntimeWarning"_s);
    frame.at(line);
    warn(text, category);
}

// The bind comes last, so an exception on the way leaves the flag as it was.
void compare_versions(Frame& frame, int line) {
    run_import(frame, line, comparison);
    frame.at(line + 1);
    const Ref is_lower = frame.global("first_version_is_lower"_s);
    const Ref installed = frame.global("GRPC_VERSION"_s);
    frame.bind("_version_not_supported"_s,
               call(is_lower, installed, frame.global("GRPC_GENERATED_VERSION"_s)));
}

}  // namespace

void import_and_guard(Frame& frame, const loader::Row& row, std::span<const runtime::FromImport> schemas) {
    const GuardLines lines{static_cast<int>(schemas.size())};
    run_import(frame, lines.grpc, "grpc"_s);
    run_import(frame, lines.warnings, "warnings"_s);
    run_imports(frame, lines.schemas, schemas);

    frame.bind("GRPC_GENERATED_VERSION"_s, "1.64.3"_s);
    frame.step(lines.versions());
    frame.bind("GRPC_VERSION"_s, attr(frame.global("grpc"_s), "__version__"_s));
    frame.bind("EXPECTED_ERROR_RELEASE"_s, "1.65.0"_s);
    frame.bind("SCHEDULED_RELEASE_DATE"_s, "June 25, 2024"_s);
    frame.bind("_version_not_supported"_s, Py_False);

    // A grpc without `first_version_is_lower` raises ImportError here, and that counts as too old.
    if (!attempt([&] { compare_versions(frame, lines.comparison()); })) {
        frame.add_traceback_entry();
        except(PyExc_ImportError);
        frame.bind("_version_not_supported"_s, Py_True);
    }

    frame.step(lines.test());
    if (is_true(frame.global("_version_not_supported"_s))) warn_of_old_runtime(frame, lines.warning(), row);
}

Ref companion_body(PyThreadState* thread, PyObject* module, loader::Row* row) {
    return loader::ModuleSetup(thread, module, *row).run(guard_last_line(0), [&](Frame& frame) {
        import_and_guard(frame, *row, {});
    });
}

}  // namespace api
