#include "runtime/lookup.h"

#include "runtime/internals.h"

namespace runtime {

void Name::learn(PyObject* dict) const {
    // A key of another type is compared with the name by its own `__eq__`, whose code could change or free
    // the dictionary, or the module that holds it, in the middle of the lookup. As the interpreter does, such
    // a dictionary is left to the generic path.
    if (!internal::has_only_str_keys(dict)) {
        version_ = 0;
        value_ = nullptr;
        return;
    }
    value_ = PyDict_GetItemWithError(dict, text_);  // It cannot fail for a str in such a dictionary.
    version_ = version_of(dict);
}

}  // namespace runtime
