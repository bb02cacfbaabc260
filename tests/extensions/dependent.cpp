// An extension module that cannot load without the library `helper` in its own directory.
#include <Python.h>

extern "C" int helper_answer();

PyMODINIT_FUNC PyInit_dependent() {
    static PyModuleDef definition = {.m_base = PyModuleDef_HEAD_INIT, .m_name = "dependent"};
    PyObject* module = PyModule_Create(&definition);
    if (module && PyModule_AddIntConstant(module, "answer", helper_answer()) < 0) Py_CLEAR(module);
    return module;
}
