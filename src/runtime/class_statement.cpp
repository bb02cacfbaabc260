#include "runtime/class_statement.h"

#include "python/call.h"

using namespace py;

namespace runtime {
namespace {

Ref resolve_bases(PyObject* written) {
    Ref bases = new_list();
    for (PyObject* base : Items(written)) {
        const Ref entries = PyType_Check(base) ? Ref() : optional_attr(base, "__mro_entries__"_s);
        for (PyObject* entry : Items(entries ? call(entries, written) : tuple(base))) append(bases, entry);
    }
    return own(PyList_AsTuple(bases));
}

Ref most_derived_metaclass(PyObject* bases) {
    PyTypeObject* proposed = PyTuple_GET_SIZE(bases) > 0 ? Py_TYPE(PyTuple_GET_ITEM(bases, 0)) : &PyType_Type;
    return own(Py_XNewRef(as_object(_PyType_CalculateMetaclass(proposed, bases))));
}

Ref prepare_namespace(Frame& module, int line, PyObject* metaclass, PyObject* name, PyObject* bases) {
    const Ref prepare = optional_attr(metaclass, "__prepare__"_s);
    if (!prepare) return new_dict();

    module.at(line);
    Ref members = call(prepare, name, bases);
    if (!optional_attr(members, "__getitem__"_s)) {
        const Ref metaclass_name = optional_attr(metaclass, "__name__"_s);
        raise(PyExc_TypeError, "%S.__prepare__() must return a mapping, not %S",
              metaclass_name ? metaclass_name : str("<metaclass>"), own(PyType_GetName(Py_TYPE(members))));
    }
    return members;
}

}  // namespace

ClassBody::ClassBody(Frame& module, PyObject* code, PyObject* members)
    : module_(module), frame_(module.thread(), code, module.globals(), members), members_(members) {}

void ClassBody::step(int line) {
    frame_.step(line);
    module_.step(line);
}

void ClassBody::at(int line) {
    frame_.at(line);
    module_.step(line);
}

Ref ClassBody::lookup(PyObject* name, PyObject* otherwise) {
    frame_.step(frame_.current_line());
    module_.step(module_.current_line());
    if (Ref member = Ref::steal(PyObject_GetItem(members_, name))) return member;
    except(PyExc_KeyError);
    return Ref::borrow(otherwise);
}

void define_class(Frame& module, const ClassStatement& statement) {
    PyObject* name = as<PyCodeObject>(statement.code).co_name;
    const int line = as<PyCodeObject>(statement.code).co_firstlineno;

    module.step(line);
    const Ref bases = resolve_bases(statement.bases);
    const Ref metaclass = most_derived_metaclass(bases);
    const Ref members = prepare_namespace(module, line, metaclass, name, bases);
    set_item(members, "__module__"_s, module.global("__name__"_s));
    set_item(members, "__qualname__"_s, name);
    {
        ClassBody body(module, statement.code, members);
        statement.body(body);
    }
    module.step(line);
    if (!equal(bases, statement.bases)) set_item(members, "__orig_bases__"_s, statement.bases);
    module.bind(name, call(metaclass, name, bases, members));
}

}  // namespace runtime
