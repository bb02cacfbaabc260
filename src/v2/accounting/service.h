// The service module: a stub class, a servicer base class, a registration function and a class of one-shot
// calls.
#pragma once

#include "loader/table.h"
#include "runtime/attribute_cache.h"
#include "runtime/import_statement.h"
#include "runtime/lookup.h"

#include <span>

namespace api {

/// A message class, as the service module reaches it: an attribute of the schema module under `alias`.
struct MessageClass {
    runtime::Name alias;
    runtime::Name name;
};

/// One unary method.
struct Rpc {
    py::Text name;
    py::Text path;
    MessageClass request;
    MessageClass response;

    mutable py::Kept servicer_code;
    mutable py::Kept one_shot_code;
    mutable runtime::AttributeStore stub_attribute;
};

/// What the build derives from the service's declaration.
struct Service {
    const char* name;
    py::Text full_name;
    std::span<const runtime::FromImport> schemas;  ///< In the order of their module names.
    std::span<const Rpc> methods;
};

/// The API's one service. The build generates its definition.
extern const Service service;

py::Ref service_body(PyThreadState* thread, PyObject* module, loader::Row* row);

}  // namespace api
