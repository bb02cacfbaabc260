// `vesk_resource_reader`: gives `importlib.resources` the files in a module's directory.
#pragma once

#include "loader/table.h"

namespace loader {

void ready_resource_reader_type();

py::Ref new_resource_reader(const Row& row);

}  // namespace loader
