#include "runtime/function.h"

#include "python/type.h"
#include "runtime/builtins.h"
#include "runtime/code.h"
#include "runtime/copy.h"

#include <algorithm>
#include <array>

using namespace py;

namespace runtime {
namespace {

struct Function {
    PyFunctionObject head;
    /// Apart from `head.func_code`, which the base type's descriptor can still replace.
    PyCodeObject* code;
    FunctionBody body;
    std::size_t variant;
};

// Calls

/// The arguments of a vectorcall, with the instance of a bound method in front.
struct Arguments {
    PyObject* self;  ///< Null for a plain call.
    PyObject* const* values;
    Py_ssize_t positional;
    PyObject* keywords;
};

using Parameters = std::array<PyObject*, max_locals>;

/// The index of a parameter, or -1.
Py_ssize_t find_parameter(const PyCodeObject& code, PyObject* keyword) {
    PyObject** names = as<PyTupleObject>(code.co_localsplusnames).ob_item;
    PyObject** end = names + code.co_argcount;
    PyObject** found = std::find(names, end, keyword);  // Keywords are nearly always interned.
    if (found == end) found = std::find_if(names, end, [&](PyObject* name) { return equal(keyword, name); });
    return found == end ? -1 : found - names;
}

/// Gives each parameter its value; false when the arguments do not fit.
bool bind(const Function& function, const Arguments& arguments, Parameters& parameters) {
    const Py_ssize_t count = function.code->co_argcount;
    const Py_ssize_t first = arguments.self ? 1 : 0;
    const Py_ssize_t given = first + arguments.positional;
    if (given > count) return false;
    parameters[0] = arguments.self;
    std::copy_n(arguments.values, arguments.positional, parameters.begin() + first);

    const Py_ssize_t keyword_count = arguments.keywords ? PyTuple_GET_SIZE(arguments.keywords) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        const Py_ssize_t i = find_parameter(*function.code, PyTuple_GET_ITEM(arguments.keywords, k));
        if (i < 0 || parameters[i]) return false;
        parameters[i] = arguments.values[arguments.positional + k];
    }

    // Read only now: comparing a keyword may have run code that replaced them.
    PyObject* defaults = function.head.func_defaults;
    const Py_ssize_t default_count = defaults ? PyTuple_GET_SIZE(defaults) : 0;
    const Py_ssize_t required = count - default_count;
    if (keyword_count == 0) {
        // The rest comes from the defaults, in order.
        if (given < required) return false;
        if (given < count) {
            PyObject* const* rest = &PyTuple_GET_ITEM(defaults, given - required);
            std::copy(rest, rest + (count - given), parameters.begin() + given);
        }
        return true;
    }

    for (Py_ssize_t i = given; i < count; ++i) {
        if (parameters[i]) continue;
        if (i < required) return false;
        parameters[i] = PyTuple_GET_ITEM(defaults, i - required);
    }
    return true;
}

/// Offers arguments that do not fit to an ordinary function of the same signature, so that the `TypeError` is
/// worded by the interpreter itself.
Ref refuse(const Function& function, const Arguments& arguments) {
    const PyFunctionObject& head = function.head;
    Ref twin =
        own(PyFunction_NewWithQualName(as_object(function.code), head.func_globals, head.func_qualname));
    if (head.func_defaults) check(PyFunction_SetDefaults(twin, head.func_defaults));
    if (arguments.self) twin = own(PyMethod_New(twin, arguments.self));
    return Ref::steal(PyObject_Vectorcall(twin, arguments.values, arguments.positional, arguments.keywords));
}

Ref run(PyThreadState* thread, const Function& function, const Arguments& arguments) {
    Parameters parameters{};
    if (!bind(function, arguments, parameters)) return refuse(function, arguments);
    Frame frame(thread, as_object(function.code), function.head.func_globals,
                std::span(parameters).first(function.code->co_argcount));
    return function.body(frame, function.variant);
}

PyObject* invoke(PyObject* function, const Arguments& arguments) {
    // The interpreter's recursion check, with its common case inline.
    PyThreadState* thread = PyThreadState_Get();
    if (thread->c_recursion_remaining > 0) {
        --thread->c_recursion_remaining;
    } else if (Py_EnterRecursiveCall(" while calling a Python object")) {
        return nullptr;
    }
    PyObject* result = boundary<run>(thread, as<Function>(function), arguments);
    ++thread->c_recursion_remaining;
    return result;
}

PyObject* call_function(PyObject* self, PyObject* const* values, std::size_t count, PyObject* keywords) {
    return invoke(self, {nullptr, values, PyVectorcall_NARGS(count), keywords});
}

PyObject* call_bound(PyObject* self, PyObject* const* values, std::size_t count, PyObject* keywords) {
    const auto& method = as<PyMethodObject>(self);
    return invoke(method.im_func, {method.im_self, values, PyVectorcall_NARGS(count), keywords});
}

// compiled_method

Ref make_method(PyObject* function, PyObject* instance) {
    Ref self = allocate(method_type);
    auto& method = as<PyMethodObject>(self);
    method.im_func = Py_NewRef(function);
    method.im_self = Py_NewRef(instance);
    method.vectorcall = call_bound;
    return self;
}

/// `type(method)(function, instance)`, which is how `weakref.WeakMethod` brings a method back.
Ref new_method(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    Ref plain = own(PyObject_Call(as_object(&PyMethod_Type), args, kwargs));
    const auto& parts = as<PyMethodObject>(plain);
    return Py_IS_TYPE(parts.im_func, &function_type) ? make_method(parts.im_func, parts.im_self) : plain;
}

/// The base type's comparison answers for its exact type only.
Ref compare_methods(PyObject* self, PyObject* other, int operation) {
    if ((operation != Py_EQ && operation != Py_NE) || !PyObject_TypeCheck(other, &PyMethod_Type)) {
        return Ref::borrow(Py_NotImplemented);
    }
    const auto& left = as<PyMethodObject>(self);
    const auto& right = as<PyMethodObject>(other);
    const bool same = left.im_self == right.im_self && left.im_func == right.im_func;
    return boolean(same == (operation == Py_EQ));
}

Ref method_doc(PyObject* self) {
    return attr(as<PyMethodObject>(self).im_func, "__doc__"_s);
}

// Every type gets a `__doc__` entry of its own, which hides the base type's descriptor unless it is declared
// anew.
PyGetSetDef method_attributes[] = {getter_def<method_doc>("__doc__"), {}};

// compiled_function

Ref bind_to_instance(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
    return !instance || instance == Py_None ? Ref::borrow(self) : make_method(self, instance);
}

Ref function_code(PyObject* self) {
    return Ref::borrow(as_object(as<Function>(self).code));
}

/// A str tells `pickle` and `copy` to treat the object as a global of that name.
Ref reduce_function(PyObject* self) {
    return Ref::borrow(as<PyFunctionObject>(self).func_qualname);
}

PyMethodDef function_methods[] = {method_def<reduce_function>("__reduce__"), {}};
PyMemberDef function_members[] = {{"__doc__", _Py_T_OBJECT, offsetof(PyFunctionObject, func_doc)}, {}};
PyGetSetDef function_attributes[] = {getter_def<function_code>("__code__"), {}};

}  // namespace

PyTypeObject function_type = {
    .tp_name = "compiled_function",
    .tp_basicsize = sizeof(Function),
    .tp_flags = Py_TPFLAGS_METHOD_DESCRIPTOR,
    .tp_methods = function_methods,
    .tp_members = function_members,
    .tp_getset = function_attributes,
    .tp_descr_get = boundary<bind_to_instance>,
};

PyTypeObject method_type = {
    .tp_name = "compiled_method",
    .tp_basicsize = sizeof(PyMethodObject),
    .tp_richcompare = boundary<compare_methods>,
    .tp_getset = method_attributes,
    .tp_new = boundary<new_method>,
};

void ready_function_types() {
    ready_type(function_type, PyFunction_Type);
    method_type.tp_hash = PyMethod_Type.tp_hash;
    ready_type(method_type, PyMethod_Type);
}

Ref make_function(const FunctionSpec& spec, PyObject* globals) {
    Ref module = dict_get(globals, "__name__"_s);
    Ref defaults = spec.defaults ? copy_constant(spec.defaults) : Ref();
    auto& code = as<PyCodeObject>(spec.code);

    Ref self = allocate(function_type);
    auto& function = as<Function>(self);
    function.head.func_globals = Py_NewRef(globals);
    function.head.func_builtins = Py_NewRef(builtins_dict());
    function.head.func_name = Py_NewRef(code.co_name);
    function.head.func_qualname = Py_NewRef(code.co_qualname);
    function.head.func_code = Py_NewRef(spec.code);
    function.head.func_defaults = defaults.release();
    function.head.func_module = module.release();
    function.head.vectorcall = call_function;
    function.code = &code;
    function.body = spec.body;
    function.variant = spec.variant;
    return self;
}

}  // namespace runtime
