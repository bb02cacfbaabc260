// Checks of the Win32 side of the platform layer, for test_windows.py.
//
// Built into a DLL that reports its own path (LIBRARY), a DLL that needs another one (DEPENDENT), and the
// program that loads them.
#include "platform/platform.h"

#if defined(LIBRARY)

extern "C" __declspec(dllexport) const wchar_t* library_path() {
    // Static, so that the pointer handed out stays valid after the return.
    static const platform::Path path = platform::own_path();
    return path.c_str();
}

#elif defined(DEPENDENT)

extern "C" __declspec(dllimport) const wchar_t* library_path();
// The call makes this DLL import from the other one, so it cannot load unless the system finds
// that one too.
extern "C" __declspec(dllexport) const wchar_t* dependent_path() {
    return library_path();
}

#else

#include <windows.h>

#include <cstdio>

using platform::Path;

namespace {

// Also the exit code of the program: 0 means that every check held.
int failures = 0;

void expect(bool holds, const char* what) {
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    failures += !holds;
}

/// Copies the DLL to `path` and loads it from there. Answers where it then thinks it is.
Path load_copy(const Path& path) {
    // FALSE lets the copy overwrite one left by an earlier run.
    CopyFileW(L"library.dll", path.c_str(), FALSE);
    const platform::Library library = platform::load_library(path, 0);
    // An empty path stands for a failed load. It ends with no file name, so the checks on it fail.
    if (!library.handle) return {};
    return reinterpret_cast<const wchar_t* (*)()>(platform::find_symbol(library, "library_path"))();
}

// Expands short 8.3 names, so that two spellings of one path compare equal. The path must exist:
// on failure the length is 0 and the result empty.
Path long_form(const Path& path) {
    wchar_t buffer[4096];
    return {buffer, GetLongPathNameW(path.c_str(), buffer, 4096)};
}

}  // namespace

int main() {
    wchar_t buffer[MAX_PATH];
    // Expected paths are built from the current directory, so the program must run where
    // checks.exe and the DLLs lie.
    const Path here = long_form({buffer, GetCurrentDirectoryW(MAX_PATH, buffer)});
    expect(long_form(platform::own_path()) == here + L"\\checks.exe", "a program finds its own path");

    const Path directory = L"a long name, \u043a\u0430\u0442\u0430\u043b\u043e\u0433";
    const Path file = L"\\a long file name.pyd";
    CreateDirectoryW(directory.c_str(), nullptr);
    const Path reported = load_copy(directory + file);
    expect(long_form(reported) == here + L"\\" + directory + file, "a relative, non-ASCII path loads");
    expect(reported.find(directory) == Path::npos && reported.ends_with(file),
           "only the directory is shortened");

    // The prefix lifts the MAX_PATH limit for the calls below. Each level adds 91 characters, so
    // four add 364, which is beyond 260 wherever `here` lies.
    Path deep = L"\\\\?\\" + here;
    for (int level = 0; level < 4; ++level)
        CreateDirectoryW((deep += L"\\" + Path(90, L'd')).c_str(), nullptr);
    // A shortened path would name no file, so asking for its attributes shows that it is whole.
    const Path from_deep = load_copy(deep + L"\\deep.pyd");
    expect(from_deep.ends_with(L"\\deep.pyd") &&
               GetFileAttributesW(from_deep.c_str()) != INVALID_FILE_ATTRIBUTES,
           "a path beyond MAX_PATH is not cut");

    const platform::Library library = platform::load_library(L"library.dll", 0);
    expect(long_form(library.path) == here + L"\\library.dll", "a load answers the absolute path it used");
    expect(!platform::find_symbol(library, "absent"), "a missing symbol is null");
    expect(platform::load_library(L"beside\\dependent.dll", 0).handle != nullptr,
           "a library finds what it needs in its own directory");

    // A mode other than the default 0, so the last check can tell restoring the caller's mode from
    // clearing it.
    SetErrorMode(SEM_NOOPENFILEERRORBOX);
    const platform::Library missing = platform::load_library(L"missing.pyd", 0);
    expect(!missing.handle && missing.error_code == ERROR_MOD_NOT_FOUND, "a failure has the system's code");
    // System messages end with a line break, so a text ending in the full stop has been trimmed.
    expect(missing.error_text.ends_with("."), "and its text, without the line break");
    expect(GetErrorMode() == SEM_NOOPENFILEERRORBOX, "the error mode is put back");
    return failures;
}

#endif
