// Small extension modules in one library. A test copies the file under the name of the module that it wants.
#include <Python.h>

namespace {

/// Counts its runs in the module's attribute `runs`.
int count_run(PyObject* module) {
    PyObject* runs = PyDict_GetItemString(PyModule_GetDict(module), "runs");
    return PyModule_AddIntConstant(module, "runs", runs ? PyLong_AsLong(runs) + 1 : 1);
}

PyObject* fail() {
    PyErr_SetString(PyExc_ValueError, "broken on purpose");
    return nullptr;
}

int fail_to_execute(PyObject*) {
    fail();
    return -1;
}

PyObject* fail_to_create(PyObject*, PyModuleDef*) {
    return fail();
}

PyObject* echo(PyObject*, PyObject* argument) {
    return Py_NewRef(argument);
}

template <int kind, auto function>
PyObject* multi_phase() {
    static PyModuleDef_Slot slots[] = {{kind, reinterpret_cast<void*>(function)}, {}};
    static PyModuleDef definition = {.m_base = PyModuleDef_HEAD_INIT, .m_name = "child", .m_slots = slots};
    return PyModuleDef_Init(&definition);
}

}  // namespace

/// Notes the name that it was created under, and claims "single" and "single.sub" in `sys.modules`, as a
/// module written to stand alone may.
PyMODINIT_FUNC PyInit_single() {
    static PyMethodDef functions[] = {{"echo", echo, METH_O}, {}};
    static PyModuleDef definition = {
        .m_base = PyModuleDef_HEAD_INIT, .m_name = "single", .m_size = -1, .m_methods = functions};
    PyObject* module = PyModule_Create(&definition);
    if (!module) return nullptr;
    PyObject* name = PyModule_GetNameObject(module);
    PyModule_AddObjectRef(module, "created_as", name);
    Py_DECREF(name);
    PyDict_SetItemString(PyImport_GetModuleDict(), "single", module);
    PyDict_SetItemString(PyImport_GetModuleDict(), "single.sub", module);
    return module;
}

PyMODINIT_FUNC PyInit_multi() {
    return multi_phase<Py_mod_exec, count_run>();
}

/// The module "café".
PyMODINIT_FUNC PyInitU_caf_dma() {
    return PyInit_multi();
}

PyMODINIT_FUNC PyInit_bad_exec() {
    return multi_phase<Py_mod_exec, fail_to_execute>();
}

PyMODINIT_FUNC PyInit_bad_create() {
    return multi_phase<Py_mod_create, fail_to_create>();
}

PyMODINIT_FUNC PyInit_raises() {
    return fail();
}

PyMODINIT_FUNC PyInit_silent() {
    return nullptr;
}

/// The module "silént".
PyMODINIT_FUNC PyInitU_silnt_dsa() {
    return nullptr;
}

PyMODINIT_FUNC PyInit_no_module() {
    return PyList_New(0);
}

/// A definition that was never made ready.
PyMODINIT_FUNC PyInit_unready() {
    static PyModuleDef definition = {.m_base = PyModuleDef_HEAD_INIT, .m_name = "unready"};
    return reinterpret_cast<PyObject*>(&definition);
}
