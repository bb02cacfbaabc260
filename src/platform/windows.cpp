#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {
namespace {

/// Calls `fill(buffer, capacity)` with a growing buffer until the path fits. Empty when the call fails.
template <class Fill>
Path read_path(Fill fill) {
    for (Path path(MAX_PATH, L'\0');; path.resize(2 * path.size())) {
        const DWORD length = fill(path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) return path.substr(0, length);
    }
}

Path short_form(const Path& path) {
    const Path shortened =
        read_path([&](wchar_t* buffer, DWORD size) { return GetShortPathNameW(path.c_str(), buffer, size); });
    return shortened.empty() ? path : shortened;
}

Library failure(DWORD code) {
    char buffer[1024];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    return {.error_code = code, .error_text = text};
}

}  // namespace

Path own_path() {
    static const char anchor = 0;
    constexpr DWORD by_address =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    HMODULE self = nullptr;
    // Without a handle the next call would name the program instead.
    if (!GetModuleHandleExA(by_address, &anchor, &self)) return {};
    const Path path =
        read_path([&](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(self, buffer, size); });

    const auto cut = path.rfind(L'\\');
    if (cut == Path::npos) return short_form(path);
    return short_form(path.substr(0, cut)) + path.substr(cut);
}

Library load_library(const Path& path, int /*dlopen_flags*/) {
    // These search flags refuse a relative path.
    constexpr DWORD search = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                             LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;
    const Path absolute = read_path(
        [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
    if (absolute.empty()) return failure(GetLastError());

    const UINT error_mode = SetErrorMode(SEM_FAILCRITICALERRORS);  // No dialog box for a broken file.
    const HMODULE handle = LoadLibraryExW(absolute.c_str(), nullptr, search);
    const DWORD code = GetLastError();
    SetErrorMode(error_mode);
    return handle ? Library{.handle = handle, .path = absolute} : failure(code);
}

Symbol find_symbol(const Library& library, const char* name) {
    return reinterpret_cast<Symbol>(GetProcAddress(static_cast<HMODULE>(library.handle), name));
}

}  // namespace platform
