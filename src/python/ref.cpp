#include "python/ref.h"

#include <chrono>
#include <thread>

namespace py {

void destroy(PyObject* object) {
    // The exiting interpreter may end this thread inside a finalizer. Our caller is a destructor, and to
    // unwind out of one would abort the process, so such a thread sleeps here until the process is gone.
    struct Barrier {
        bool passed = false;
        ~Barrier() {
            while (!passed) std::this_thread::sleep_for(std::chrono::hours(1));
        }
    } barrier;
    Py_DECREF(object);
    barrier.passed = true;
}

}  // namespace py
