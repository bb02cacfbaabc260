#include "loader/extension_search.h"

#include "loader/hard_imports.h"
#include "loader/paths.h"
#include "python/call.h"
#include "python/modules.h"
#include "runtime/caches.h"

#include <algorithm>
#include <vector>

using namespace py;

namespace loader {
namespace {

/// From a module's full name to the path of its file.
constinit Kept found_files;

struct Candidate {
    Ref directory;
    Ref file;
};

/// The files of a search path whose names begin with `prefix`.
std::vector<Candidate> find_candidates(PyObject* search_path, PyObject* prefix) {
    static constinit Kept kept;
    PyObject* listdir = kept.get([] { return attr(os_module(), "listdir"_s); });

    std::vector<Candidate> candidates;
    for (PyObject* entry : Items(search_path)) {
        suppress(PyExc_Exception, [&] {
            const Ref directory = own(PyUnicode_FromObject(own(PyOS_FSPath(entry))));
            // As everywhere in the import system, "" is the current directory.
            const Ref files = tail_call(listdir, Keywords<>{}, is_true(directory) ? directory : str("."));
            if (!files) {
                except(PyExc_Exception);  // Most entries name no directory, and those must not cost a throw.
                return;
            }
            for (PyObject* file : Items(files)) {
                if (runtime::starts_with(file, prefix)) candidates.push_back({directory, Ref::borrow(file)});
            }
        });
    }
    return candidates;
}

PyObject* extension_suffixes() {
    static constinit Kept kept;
    return kept.get([] { return attr(import_module("importlib.machinery"_s), "EXTENSION_SUFFIXES"_s); });
}

}  // namespace

bool search_extension_file(PyObject* name) {
    const Row* parent_row = find_parent_row(name);
    const Ref parent = parent_row ? loaded_module(str(parent_row->name)) : Ref();
    if (!parent) return false;
    const Ref search_path = attr(parent, "__path__"_s);
    if (!PyList_Check(search_path)) return false;

    const Ref child = DottedName(name).last;
    const auto candidates = find_candidates(search_path, concat(child, "."_s));

    bool found = false;
    for (PyObject* suffix : Items(extension_suffixes())) {  // A later suffix wins over an earlier one.
        const Ref wanted = concat(child, suffix);
        const auto match =
            std::ranges::find_if(candidates, [&](const auto& c) { return equal(c.file, wanted); });
        if (match == candidates.end()) continue;
        dict_set(found_files.get(new_dict), name, join_path(match->directory, match->file));
        found = true;
    }
    return found;
}

Ref found_extension_file(PyObject* name) {
    return found_files ? dict_get(found_files, name) : Ref();
}

}  // namespace loader
