#include "loader/distributions.h"

#include "loader/paths.h"
#include "python/call.h"
#include "runtime/replacements.h"

using namespace py;

namespace loader {
namespace {

constinit Kept entries;

constexpr char distribution_patch[] = R"(
import os, sys

if sys.version_info >= (3, 8):
    from importlib.metadata import Distribution, distribution
else:
    from importlib_metadata import Distribution, distribution

class vesk_distribution(Distribution):
    def __init__(self, package_name, path, metadata, entry_points):
        self.package_name = package_name
        self._path = path
        self.metadata_data = metadata
        self.entry_points_data = entry_points

    def read_text(self, filename):
        if filename == "METADATA":
            return self.metadata_data
        if filename == "entry_points.txt":
            return self.entry_points_data
        if filename == "top_level.txt":
            return self.package_name + "\n"
        return None

    def locate_file(self, path):
        return os.path.join(self._path, path)
)";

Ref make_distribution(PyObject* entry) {
    static constinit Kept kept;
    PyObject* patch =
        kept.get([] { return runtime::run_patch_module("vesk_distribution_patch", distribution_patch); });

    const auto field = [&](Py_ssize_t index) { return own(PySequence_GetItem(entry, index)); };
    const Ref package_name = field(0);
    const Row* row = find_row(package_name);
    if (!row) raise(PyExc_RuntimeError, "cannot locate package '%U' associated with metadata", package_name);
    return call_method(patch, "vesk_distribution"_s, package_name, module_directory(*row), field(1),
                       field(2));
}

}  // namespace

void make_distribution_table() {
    entries.set(new_dict());
}

PyObject* distribution_table() {
    return entries;
}

Ref distributions_named(PyObject* name) {
    Ref found = new_list();
    for (PyObject* key : Items(entries)) {
        if (name != Py_None && !equal(call_method(name, "lower"_s), call_method(key, "lower"_s))) continue;
        append(found, make_distribution(item(entries, key)));
    }
    return found;
}

}  // namespace loader
