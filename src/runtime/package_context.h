// The interpreter's package context: the full name that a single-phase extension module takes while its entry
// point runs.
//
// It lies in a private structure, at an offset that may differ between patch releases. So the offset is put
// to the test on our own import, during which the interpreter must hold our name there, and is never written
// through unless it passed. An interpreter built with thread-local storage keeps the context in a variable of
// its own and leaves the structure's field unused, so there the test fails, and a single-phase module creates
// itself under its bare name for the loader to rename it.
#pragma once

#include "python/ref.h"

namespace runtime {

/// Reads the supposed place. Call this from the extension's entry point.
void sample_package_context();

/// Trusts the place if the sample was the text of this very str, the name under which we are being imported.
void verify_package_context(PyObject* own_name);

/// Sets the context and answers the previous one. Does nothing where the place is not trusted.
const char* swap_package_context(const char* name);

}  // namespace runtime
