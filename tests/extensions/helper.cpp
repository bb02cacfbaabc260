// A library that is no extension module, which `dependent` needs beside it.
#ifdef _WIN32
#define EXPORTED extern "C" __declspec(dllexport)
#else
#define EXPORTED extern "C" __attribute__((visibility("default")))
#endif

EXPORTED int helper_answer() {
    return 42;
}
