// What the extension needs of the operating system. Nothing here knows of Python.
#pragma once

#include <string>

namespace platform {

#ifdef _WIN32
using Path = std::wstring;
inline constexpr char separator = '\\';
inline constexpr char extension_suffix[] = ".pyd";
#else
using Path = std::string;
inline constexpr char separator = '/';
inline constexpr char extension_suffix[] = ".so";
#endif

/// The full path of the binary that holds this code, its directory in short form where it has one.
Path own_path();

/// The outcome of `load_library`.
struct Library {
    void* handle = nullptr;  ///< Null when the load failed.
    Path path;               ///< The absolute path that was loaded.
    unsigned long error_code = 0;
    std::string error_text;  ///< In the locale's encoding; empty when the system has no words for the code.
};

/// Loads a library for the life of the process. A relative path is taken from the current directory and is
/// never searched for. `dlopen_flags` means nothing on Windows.
Library load_library(const Path& path, int dlopen_flags);

using Symbol = void (*)();

/// A function that a loaded library exports, or null.
Symbol find_symbol(const Library& library, const char* name);

}  // namespace platform
