// The loader core: loads one module of the table, between its load triggers.
//
// A load trigger is a row named after a module with "-preLoad" or "-postLoad" appended.
#pragma once

#include "loader/table.h"

namespace loader {

/// Fills `module` from the row `name` and answers what `sys.modules` then holds. A name without a row is
/// tried as a frozen module and otherwise answers None. `module` is null only for a row that is an extension
/// file.
py::Ref load(PyObject* module, PyObject* name, Hidden hidden_rows = Hidden::skipped);

/// The entry of `sys.modules`, or else `load` on a new module. A failure leaves no entry.
py::Ref import_by_name(PyObject* name, Hidden hidden_rows = Hidden::skipped);

/// Puts a loaded module into `sys.modules` and into its parent, and runs its post-load trigger.
void finish_load(PyObject* name, PyObject* module);

/// Whether an embedding application's table of frozen modules holds `name`.
bool in_frozen_table(PyObject* name);

}  // namespace loader
