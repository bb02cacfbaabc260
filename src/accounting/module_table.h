// The modules that this extension carries.
#pragma once

#include "loader/table.h"

namespace accounting {

/// In the order of their names, which puts the package `accounting` first. The build generates the definition
/// from the proto files.
extern const loader::Table module_table;

inline loader::Row& package_row() {
    return module_table.rows.front();
}

}  // namespace accounting
