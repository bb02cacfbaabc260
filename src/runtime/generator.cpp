#include "runtime/generator.h"

#include "python/type.h"

using namespace py;

namespace runtime {

PyTypeObject generator_type = {.tp_name = "compiled_generator", .tp_basicsize = sizeof(Resumable)};
PyTypeObject coroutine_type = {.tp_name = "compiled_coroutine", .tp_basicsize = sizeof(Resumable)};
PyTypeObject async_generator_type = {.tp_name = "compiled_async_generator",
                                     .tp_basicsize = sizeof(Resumable)};

void ready_generator_types() {
    static PyTypeObject cell = {.tp_name = "compiled_cell"};
    static PyTypeObject coroutine_wrapper = {.tp_name = "compiled_coroutine_wrapper"};
    static PyTypeObject aiter_wrapper = {.tp_name = "compiled_aiter_wrapper"};
    static PyTypeObject asend = {.tp_name = "compiled_async_generator_asend"};
    static PyTypeObject athrow = {.tp_name = "compiled_async_generator_athrow"};
    static PyTypeObject wrapped_value = {.tp_name = "compiled_async_generator_wrapped_value"};

    static PyAsyncMethods awaits_itself = {.am_await = PyObject_SelfIter};
    static PyAsyncMethods iterates_itself = {.am_aiter = PyObject_SelfIter};
    for (PyTypeObject* type : {&generator_type, &coroutine_wrapper, &aiter_wrapper, &asend, &athrow}) {
        type->tp_iter = PyObject_SelfIter;
    }
    for (PyTypeObject* type : {&aiter_wrapper, &asend, &athrow}) type->tp_as_async = &awaits_itself;
    async_generator_type.tp_as_async = &iterates_itself;

    ready_type(cell);
    ready_type(generator_type, PyGen_Type);
    ready_type(coroutine_type, PyCoro_Type);
    ready_type(coroutine_wrapper);
    ready_type(aiter_wrapper);
    ready_type(async_generator_type, PyAsyncGen_Type);
    ready_type(asend);
    ready_type(athrow);
    ready_type(wrapped_value);
}

}  // namespace runtime
