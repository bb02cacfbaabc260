#include "runtime/package_context.h"

#include "python/object.h"

#include <atomic>

extern "C" const char** package_context_slot();

namespace runtime {
namespace {

// Interpreters with a lock of their own may call the entry point at the same time.
std::atomic<const char*> sample = nullptr;
bool trusted = false;

}  // namespace

void sample_package_context() {
    sample = *package_context_slot();
}

void verify_package_context(PyObject* own_name) {
    // Only addresses are compared: a wrong place may hold anything. The entry point has returned, so the
    // right place no longer holds the name.
    const auto name = py::utf8(own_name);
    trusted = name && sample == name->data() && *package_context_slot() != name->data();
}

const char* swap_package_context(const char* name) {
    return trusted ? std::exchange(*package_context_slot(), name) : nullptr;
}

}  // namespace runtime
