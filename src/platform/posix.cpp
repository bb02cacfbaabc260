#include "platform/platform.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace platform {

Path own_path() {
    static const char anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || !info.dli_fname) return {};

    std::error_code error;
    Path path = std::filesystem::absolute(info.dli_fname, error);
    if (error) return info.dli_fname;
    // The directory is what precedes the last separator, and an empty one would mean the current directory.
    return path.rfind(separator) == 0 ? "/." + path : path;
}

Library load_library(const Path& path, int dlopen_flags) {
    std::error_code error;
    const Path absolute = std::filesystem::absolute(path, error);
    if (error)
        return {.error_code = static_cast<unsigned long>(error.value()), .error_text = error.message()};

    if (void* handle = dlopen(absolute.c_str(), dlopen_flags)) return {.handle = handle, .path = absolute};
    const char* text = dlerror();
    return {.error_text = text ? text : ""};
}

Symbol find_symbol(const Library& library, const char* name) {
    return reinterpret_cast<Symbol>(dlsym(library.handle, name));
}

}  // namespace platform
