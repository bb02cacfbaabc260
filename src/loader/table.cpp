#include "loader/table.h"

#include "python/object.h"
#include "runtime/caches.h"

#include <string>
#include <string_view>

using namespace py;

namespace loader {
namespace {

constinit Table served_table;

}  // namespace

const Table& table() {
    return served_table;
}

void set_table(const Table& served) {
    served_table = served;
    for (Row& row : served.rows) row.name_size = std::char_traits<char>::length(row.name);
}

void prefix_table(const Table& table, const char* full_name) {
    const std::string_view name = full_name;
    const auto dot = name.rfind('.');
    if (dot == name.npos) return;
    const std::string prefix(name.substr(0, dot + 1));
    const std::string_view last = name.substr(dot + 1);

    for (Row& row : table.rows) {
        const std::string_view old_name = row.name;
        if (row.unprefixed_name || old_name.substr(0, old_name.find('.')) != last) continue;
        row.unprefixed_name = std::exchange(row.name, runtime::keep_text(prefix + row.name));
    }
}

Row* find_row(PyObject* name, Hidden hidden_rows) {
    const auto text = utf8(name);
    return text ? find_row(*text, {}, hidden_rows) : nullptr;
}

Row* find_row(std::string_view head, std::string_view tail, Hidden hidden_rows) {
    // Most rows differ in length from the name, which spares comparing their long common beginnings.
    const std::size_t size = head.size() + tail.size();
    for (Row& row : table().rows) {
        if (row.name_size != size || head.compare(0, head.size(), row.name, head.size()) != 0) continue;
        if (tail.compare(0, tail.size(), row.name + head.size(), tail.size()) != 0) continue;
        if (hidden_rows == Hidden::allowed || !row.has(hidden)) return &row;
    }
    return nullptr;
}

Row* find_parent_row(PyObject* name) {
    const Ref parent = DottedName(name).parent;
    Row* row = parent ? find_row(parent) : nullptr;
    return row && row->has(package) ? row : nullptr;
}

}  // namespace loader
