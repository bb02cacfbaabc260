#include "runtime/replacements.h"

#include "python/call.h"
#include "python/modules.h"
#include "python/type.h"
#include "runtime/builtins.h"
#include "runtime/function.h"
#include "runtime/generator.h"

#include <marshal.h>

#include <algorithm>
#include <vector>

using namespace py;

namespace runtime {
namespace {

// The comparison of types

richcmpfunc saved_comparison = nullptr;

PyObject* interpreter_counterpart(PyObject* type) {
    for (PyTypeObject* ours :
         {&function_type, &method_type, &generator_type, &coroutine_type, &async_generator_type}) {
        if (type == as_object(ours)) return as_object(ours->tp_base);
    }
    return type;
}

PyObject* compare_types(PyObject* left, PyObject* right, int operation) {
    if (operation != Py_EQ && operation != Py_NE) return saved_comparison(left, right, operation);
    return saved_comparison(interpreter_counterpart(left), interpreter_counterpart(right), operation);
}

// Functions of inspect, types and sys

constinit Kept inspect_module, types_module;
constinit Kept previous_getgeneratorstate, previous_getcoroutinestate, previous_coroutine;
constinit Kept previous_getframemodulename;

/// Runs `use` on the module, imported through the builtin `__import__` until a use of it has succeeded.
template <class Use>
void with_module(Kept& module, PyObject* name, Use&& use) {
    const auto import = [&] {
        return call(builtin(Builtin::import), name, Py_None, Py_None, tuple(), integer(0));
    };
    using_module(module, import, use);
}

/// Puts a builtin function in the place of `replaced`, under the same `__module__` so that it still pickles.
void install(PyObject* module, PyMethodDef& replacement, const Ref& replaced, Kept& previous) {
    const Ref home = replaced ? optional_attr(replaced, "__module__"_s) : attr(module, "__name__"_s);
    const Ref function = own(PyCMethod_New(&replacement, nullptr, home, nullptr));
    previous.set(replaced);
    check(PyObject_SetAttrString(module, replacement.ml_name, function));
}

/// The only argument of a call, given by position or under one of `keywords`, if its type is exactly `type`.
PyObject* sole_argument(PyObject* args, PyObject* kwargs, PyTypeObject& type,
                        std::initializer_list<PyObject*> keywords) {
    if (PyTuple_GET_SIZE(args) + (kwargs ? PyDict_GET_SIZE(kwargs) : 0) != 1) return nullptr;
    PyObject* argument = PyTuple_GET_SIZE(args) == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    for (PyObject* keyword : keywords) {
        if (!argument) argument = dict_get(kwargs, keyword);
    }
    return argument && Py_IS_TYPE(argument, &type) ? argument : nullptr;
}

Ref state_constant(const char* prefix, PyObject* resumable) {
    constexpr const char* names[] = {"CREATED", "SUSPENDED", "RUNNING", "CLOSED"};  // As in `RunState`.
    const char* name = names[static_cast<int>(as<Resumable>(resumable).state)];
    return attr(inspect_module, formatted("%s_%s", prefix, name));
}

Ref getgeneratorstate(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* ours = sole_argument(args, kwargs, generator_type, {"object"_s, "generator"_s});
    return ours ? state_constant("GEN", ours) : own(PyObject_Call(previous_getgeneratorstate, args, kwargs));
}

Ref getcoroutinestate(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* ours = sole_argument(args, kwargs, coroutine_type, {"object"_s, "coroutine"_s});
    return ours ? state_constant("CORO", ours) : own(PyObject_Call(previous_getcoroutinestate, args, kwargs));
}

Ref coroutine(PyObject*, PyObject* args, PyObject* kwargs) {
    if (PyObject* ours = sole_argument(args, kwargs, function_type, {"func"_s})) {
        const Ref code = attr(ours, "__code__"_s);
        int& flags = as<PyCodeObject>(code).co_flags;
        if (flags & CO_GENERATOR) flags |= CO_ITERABLE_COROUTINE;
    }
    return own(PyObject_Call(previous_coroutine, args, kwargs));
}

Ref getframemodulename(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [given] = parse(args, kwargs, "|O:_getframemodulename", "depth");
    const Ref depth = given ? own(PyNumber_Index(given)) : integer(0);
    if (PyObject* frame = compiled_frame_at(PyNumber_AsSsize_t(depth, nullptr))) {
        Ref name = dict_get(attr(frame, "f_globals"_s), "__name__"_s);
        return name ? name : none();
    }
    return previous_getframemodulename ? call(previous_getframemodulename, depth) : none();
}

// The doc strings hold nothing but the signatures of the replaced functions, for `inspect.signature`.
PyMethodDef getgeneratorstate_def =
    method_def<getgeneratorstate>("getgeneratorstate", 0, "getgeneratorstate(generator)\n--\n\n");
PyMethodDef getcoroutinestate_def =
    method_def<getcoroutinestate>("getcoroutinestate", 0, "getcoroutinestate(coroutine)\n--\n\n");
PyMethodDef coroutine_def = method_def<coroutine>("coroutine", 0, "coroutine(func)\n--\n\n");
PyMethodDef getframemodulename_def =
    method_def<getframemodulename>("_getframemodulename", 0, "_getframemodulename(depth=0)\n--\n\n");

}  // namespace

void replace_type_comparison() {
    saved_comparison = std::exchange(PyType_Type.tp_richcompare, compare_types);
}

void replace_getgeneratorstate() {
    with_module(inspect_module, "inspect"_s, [](PyObject* inspect) {
        install(inspect, getgeneratorstate_def, attr(inspect, "getgeneratorstate"_s),
                previous_getgeneratorstate);
    });
}

void replace_getcoroutinestate() {
    with_module(inspect_module, "inspect"_s, [](PyObject* inspect) {
        const Ref replaced = attr(inspect, "getcoroutinestate"_s);
        if (PyFunction_Check(replaced))
            install(inspect, getcoroutinestate_def, replaced, previous_getcoroutinestate);
    });
}

void replace_types_coroutine() {
    with_module(types_module, "types"_s, [](PyObject* types) {
        const Ref replaced = attr(types, "coroutine"_s);
        if (PyFunction_Check(replaced)) install(types, coroutine_def, replaced, previous_coroutine);
    });
}

void run_types_patch() {
    // The module only defines the replacements. They are put in place here, where no Python code runs between
    // the two assignments, so that an exception raised in the module, or as it returns, leaves neither.
    const Ref patch = run_patch_module("vesk_types_patch", types_patch);
    const Ref types = attr(patch, "types"_s), inspect = attr(patch, "inspect"_s);
    const Ref wrapper = attr(patch, "GeneratorWrapperEnhanced"_s);
    const Ref get_code_position = attr(patch, "_get_code_position"_s);

    const Ref previous_wrapper = attr(types, "_GeneratorWrapper"_s);
    set_attr(types, "_GeneratorWrapper"_s, wrapper);
    on_failure([&] { set_attr(inspect, "_get_code_position"_s, get_code_position); },
               [&] { set_attr(types, "_GeneratorWrapper"_s, previous_wrapper); });
}

void replace_getframemodulename() {
    const Ref sys = import_module("sys"_s);
    install(sys, getframemodulename_def, optional_attr(sys, "_getframemodulename"_s),
            previous_getframemodulename);
}

namespace {

/// Adds a reference to each code object among the constants of `code`, and among theirs.
void hold_nested_code(PyObject* code, std::vector<Ref>& held) {
    PyObject* constants = as<PyCodeObject>(code).co_consts;
    for (Py_ssize_t index = 0; index < PyTuple_GET_SIZE(constants); ++index) {
        PyObject* constant = PyTuple_GET_ITEM(constants, index);
        if (!PyCode_Check(constant)) continue;
        held.push_back(Ref::borrow(constant));
        hold_nested_code(constant, held);
    }
}

Ref run_as_module(const char* name, const Ref& code) {
    // When the interpreter cannot allocate a function, it releases the function's code once too often (3.12.1
    // does), and so frees it while a constant still points at it. A reference of our own to each code object,
    // given up only after a run that succeeded, makes up for that.
    std::vector<Ref> held;
    hold_nested_code(code, held);
    const Ref key = str(name);
    PyObject* module = PyImport_ExecCodeModule(name, code);
    forget_module(key);
    if (!module) {
        for (Ref& reference : held) static_cast<void>(reference.release());
        propagate();
    }
    return Ref::steal(module);
}

}  // namespace

Ref run_patch_module(const char* name, const char* source) {
    return run_as_module(name, own(Py_CompileStringExFlags(source, "<exec>", Py_file_input, nullptr, -1)));
}

Ref run_patch_module(const char* name, const MarshalledCode& code) {
    _Py_COMP_DIAG_PUSH;
    _Py_COMP_DIAG_IGNORE_DEPR_DECLS;  // Deprecated in 3.12, and kept equal to the level that `compile` uses.
    const int level = std::clamp(Py_OptimizeFlag, 0, static_cast<int>(std::size(code.levels)) - 1);
    _Py_COMP_DIAG_POP;
    const std::string_view data = code.levels[level];
    return run_as_module(name, own(PyMarshal_ReadObjectFromString(data.data(), std::ssize(data))));
}

}  // namespace runtime
