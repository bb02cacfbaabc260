#include "accounting/start_up.h"

#include "loader/compiled_record.h"
#include "loader/distributions.h"
#include "loader/finder.h"
#include "python/object.h"
#include "runtime/builtins.h"
#include "runtime/caches.h"
#include "runtime/copy.h"
#include "runtime/frame.h"
#include "runtime/function.h"
#include "runtime/generator.h"
#include "runtime/interpreter.h"
#include "runtime/replacements.h"

using namespace py;

namespace accounting {
namespace {

const char* full_name = nullptr;
int steps_done = 0;
bool running = false;

void keep_name(PyObject* module) {
    const Ref name = attr(module, "__name__"_s);
    const char* text = PyUnicode_AsUTF8(name);
    if (!text) propagate();
    full_name = runtime::keep_text(text);
}

void run_steps(PyObject* module, const loader::Table& table) {
    // A step that has succeeded is never repeated, so a retry replaces nothing twice.
    auto step = [number = 0](auto action) mutable {
        if (number++ < steps_done) return;
        action();
        ++steps_done;
    };
    step(runtime::find_exit_note);
    step(runtime::cache_allocators);
    step(runtime::cache_methods);
    step(runtime::make_copy_dispatch);
    step(runtime::adopt_builtins);
    step([&] { keep_name(module); });

    step(runtime::cache_version_info);
    step([] { loader::make_compiled_record(str(full_name)); });
    step(loader::make_distribution_table);

    step(runtime::ready_generator_types);
    step(runtime::ready_function_types);
    step(runtime::ready_frame_type);
    step(runtime::cache_class_slots);
    step(runtime::replace_type_comparison);

    step(loader::register_finder);
    step([&] { loader::prefix_table(table, full_name); });

    step(runtime::replace_getgeneratorstate);
    step(runtime::replace_getcoroutinestate);
    step(runtime::replace_types_coroutine);
    step(runtime::run_types_patch);
    step(runtime::replace_getframemodulename);

    // Last, since a module of the table relies on all of the above.
    step([&] { loader::set_table(table); });
}

}  // namespace

void start_up(PyObject* module, const loader::Table& table) {
    runtime::claim_interpreter();
    // The import system's locks are by name, and the extension can be imported under two names at once.
    if (running) raise(PyExc_ImportError, "this extension is still starting up for another import");
    running = true;
    const bool succeeded = attempt([&] { run_steps(module, table); });
    running = false;
    if (!succeeded) propagate();
}

bool started_up() {
    return !loader::table().rows.empty();
}

const char* imported_name() {
    return full_name;
}

}  // namespace accounting
