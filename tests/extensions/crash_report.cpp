// Tells where a process crashed or aborted, so that a test can tell a fault of ours from one of the
// interpreter's.
// POSIX only.
#include <Python.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int deepest = 64;
int report_fd = -1;

void put(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(report_fd, text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void put_hex(std::uintptr_t value) {
    char digits[2 * sizeof value];
    std::size_t start = sizeof digits;
    do {
        digits[--start] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    put(digits + start, sizeof digits - start);
}

std::uintptr_t faulting_address(const void* context) {
    const auto& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return machine.pc;
#else
#error "Name the instruction pointer of this processor."
#endif
}

/// Writes "offset file" for each frame, innermost first: the faulting instruction, then return addresses.
void report(int signal, siginfo_t*, void* context) {
    void* frames[deepest];
    int depth = backtrace(frames, deepest);
    const std::uintptr_t fault = faulting_address(context);
    // The first frames are this handler's and the kernel's trampoline.
    int first = 0;
    while (first < depth && reinterpret_cast<std::uintptr_t>(frames[first]) != fault) ++first;
    if (first == depth) {
        // The unwinder lost its way: the faulting instruction alone.
        frames[0] = reinterpret_cast<void*>(fault);
        first = 0;
        depth = 1;
    }
    for (int index = first; index < depth; ++index) {
        Dl_info found;
        const auto address = reinterpret_cast<std::uintptr_t>(frames[index]);
        if (dladdr(frames[index], &found) && found.dli_fname) {
            put_hex(address - reinterpret_cast<std::uintptr_t>(found.dli_fbase));
            put(" ", 1);
            put(found.dli_fname, std::strlen(found.dli_fname));
        } else {
            put_hex(address);
        }
        put("\n", 1);
    }
    raise(signal);  // The handler was reset on entry, so this ends the process.
}

/// install(fd): from now on, a SIGSEGV, SIGBUS or SIGABRT writes the stack to the file descriptor, and then
/// kills.
PyObject* install(PyObject*, PyObject* fd) {
    report_fd = _PyLong_AsInt(fd);
    if (report_fd == -1 && PyErr_Occurred()) return nullptr;
    // The first call loads the unwinder, which a signal handler must not do.
    void* warm_up[1];
    backtrace(warm_up, 1);
    struct sigaction action = {};
    action.sa_sigaction = report;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, nullptr) != 0 || sigaction(SIGBUS, &action, nullptr) != 0 ||
        sigaction(SIGABRT, &action, nullptr) != 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    Py_RETURN_NONE;
}

PyMethodDef functions[] = {{"install", install, METH_O, nullptr}, {}};
PyModuleDef definition = {.m_base = PyModuleDef_HEAD_INIT, .m_name = "crash_report", .m_methods = functions};

}  // namespace

PyMODINIT_FUNC PyInit_crash_report() {
    return PyModuleDef_Init(&definition);
}
