// `vesk_module_loader`: the module finder in `sys.meta_path`, and each module's `__loader__`.
#pragma once

#include "loader/table.h"

namespace loader {

/// Puts the finder into `sys.meta_path` and its hook into `sys.path_hooks`, which serve nothing until the
/// table is set. After a failure it may be called again, and puts nothing in twice; after a success, never.
void register_finder();

/// A loader object bound to `row`, which may be null.
py::Ref new_loader(Row* row);

/// A spec whose loader is the loader type itself. `origin` may be null.
py::Ref make_spec(PyObject* name, PyObject* origin, bool is_package);

}  // namespace loader
