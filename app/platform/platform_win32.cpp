// corvel_test: operating-system layer for Windows
// Requires: kernel32 (looked up by name at set-up), the C runtime's _setmode, comdlg32.
//
// Implemented:
//  - process set-up: SetConsoleOutputCP, SetConsoleCP and GetFileAttributesW looked up by
//    name in "kernel32"; the three standard streams in binary mode, so that a written line
//    feed stays one byte; the console's code pages set to UTF-8 (65001), results ignored;
//    "opengl32.dll" loaded with LoadLibraryA; the XInput DLL that GLFW will pick loaded once and
//    never freed (Wine 8's xinput unload race, below)
//  - OpenGL entry points: wglGetProcAddress first (extensions and versions above 1.1), then
//    the library's own exports (OpenGL 1.1)
//  - standard error and exit through WriteFile and TerminateProcess
//  - the GUI library's failed assertions (IM_ASSERT, imgui_config_win32.h): their report as a
//    UTF-8 line, then SIGABRT
//  - fonts: file attributes through the imported GetFileAttributesW, on the path converted
//    from UTF-8 to UTF-16; font files mapped with CreateFileMappingW and MapViewOfFile
//  - the file-open dialog: GetOpenFileNameW, owned by the program's window, with UTF-16 texts
//    both ways and the filter list built from the parsed filter string
// The input method's functions are in win32_input_method.cpp.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commdlg.h>
#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "file_filters.h"
#include "imgui_config_win32.h"

namespace platform {

namespace {

using SetCodePageFunction = BOOL(WINAPI*)(UINT);
using GetFileAttributesFunction = DWORD(WINAPI*)(LPCWSTR);
using GetProcAddressFunction = PROC(WINAPI*)(LPCSTR);

struct Win32State {
    HMODULE kernel32 = nullptr;
    SetCodePageFunction setConsoleOutputCP = nullptr;
    SetCodePageFunction setConsoleCP = nullptr;
    GetFileAttributesFunction getFileAttributesW = nullptr;
    HMODULE openGLLibrary = nullptr;
    GetProcAddressFunction wglGetProcAddress = nullptr;
};
Win32State state;
// Taken while the globals are set up, on the thread that runs main.
const DWORD mainThreadId = GetCurrentThreadId();

constexpr const char* kernel32Name = "kernel32";
constexpr const char* openGLLibraryName = "opengl32.dll";

std::optional<LoadFailure> loadLibrary(const char* name, HMODULE& library) {
    library = LoadLibraryA(name);
    if (library != nullptr) return std::nullopt;
    return LoadFailure{LoadFailure::Kind::Library, name, GetLastError() == ERROR_BAD_EXE_FORMAT};
}

template <class Function>
std::optional<LoadFailure> importFunction(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function != nullptr) return std::nullopt;
    return LoadFailure{LoadFailure::Kind::Function, name};
}

std::optional<LoadFailure> importKernel32() {
    if (state.kernel32 != nullptr) return std::nullopt;
    return loadLibrary(kernel32Name, state.kernel32);
}

}  // namespace

// ---- UTF-16 conversions, for the system's wide-character calls

namespace {

// UTF-16 from UTF-8 text of a given length, zero bytes included; empty when the bytes are no
// UTF-8.
std::wstring wideText(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

// UTF-8 from zero-terminated UTF-16 text.
std::string utf8Text(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

}  // namespace

// ---- Process set-up

std::optional<LoadFailure> importConsoleFunctions() {
    if (auto failure = importKernel32()) return failure;
    if (auto failure = importFunction(state.kernel32, "SetConsoleOutputCP", state.setConsoleOutputCP))
        return failure;
    return importFunction(state.kernel32, "SetConsoleCP", state.setConsoleCP);
}

std::optional<LoadFailure> importFileFunctions() {
    if (auto failure = importKernel32()) return failure;
    return importFunction(state.kernel32, "GetFileAttributesW", state.getFileAttributesW);
}

void prepareConsoleStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    state.setConsoleOutputCP(CP_UTF8);
    state.setConsoleCP(CP_UTF8);
}

std::optional<LoadFailure> loadOpenGLLibrary() {
    if (auto failure = loadLibrary(openGLLibraryName, state.openGLLibrary)) return failure;
    state.wglGetProcAddress = reinterpret_cast<GetProcAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(state.openGLLibrary, "wglGetProcAddress")));
    return std::nullopt;
}

// Wine 8's xinput unload race. glfwInit loads the first XInput DLL of its list and
// glfwTerminate frees it. Wine 8.0's xinput runs a device thread; on unload it waits for the
// thread's "done" event, not for the thread's end, and unmaps the DLL while the thread is still
// returning into it. The thread then faults (hid_update_thread_proc), about once in a hundred
// exits under load, and the fault's report races the normal exit. Newer Wine keeps the module
// referenced from the thread. The workaround relies on GLFW trying these names in this order
// with LoadLibraryA: the DLL it gets is the one loaded here, whose reference count then never
// drops to zero, so glfwTerminate's FreeLibrary unloads nothing and the thread runs until the
// process ends. Without any of them GLFW has no XInput either, and nothing is kept.
void keepXInputLoaded() {
    static constexpr const char* glfwXInputNames[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll",
                                                      "xinput1_2.dll", "xinput1_1.dll"};
    for (const char* name : glfwXInputNames) {
        if (LoadLibraryA(name) != nullptr) return;
    }
}

// The process heap is one for every thread already.
void shareOneHeap() {}

void* openGLSymbol(const char* name) {
    void* symbol = state.wglGetProcAddress != nullptr
                       ? reinterpret_cast<void*>(state.wglGetProcAddress(name))
                       : nullptr;
    // wglGetProcAddress answers some failures with small sentinel values instead of null.
    const auto value = reinterpret_cast<std::intptr_t>(symbol);
    if (value >= -1 && value <= 3) symbol = nullptr;
    if (symbol == nullptr)
        symbol = reinterpret_cast<void*>(GetProcAddress(state.openGLLibrary, name));
    return symbol;
}

// ---- Async-signal-safe process output and exit

void writeStandardError(const char* bytes, std::size_t length) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr);
}

// TerminateProcess ends every thread at once and waits for nothing. ExitProcess first takes the
// loader lock, which another thread may hold while it ends the process with its own status: a
// signal line could then be followed by the other thread's status 0. Terminating the current
// process does not return; should it fail, the orderly exit follows.
void exitImmediately(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

bool onMainThread() { return GetCurrentThreadId() == mainThreadId; }

// ---- Failed assertions of the GUI library

namespace {

void writeText(const char* text) { writeStandardError(text, std::strlen(text)); }

}  // namespace

// Written piece by piece: the report needs no memory, which may be what ran out. The texts are
// the library's own bytes (UTF-8, as its sources are).
void reportFailedAssertion(const char* expression, const char* file, int line) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", line);
    writeText("Assertion failed: ");
    writeText(expression);
    writeText(", file ");
    writeText(file);
    writeText(", line ");
    writeText(number);
    writeText("\n");
    std::raise(SIGABRT);
    std::abort();  // only when no handler ends the process
}

// ---- Fonts

namespace {

std::uint32_t fileAttributes(const std::string& path) {
    const std::wstring wide = wideText(path);
    if (wide.empty()) return INVALID_FILE_ATTRIBUTES;
    return state.getFileAttributesW(wide.c_str());
}

}  // namespace

FontLookup fontLookup() { return FontLookup{fileAttributes, nullptr, nullptr}; }

MappedFile mapFile(const std::string& path) {
    const std::wstring wide = wideText(path);
    const HANDLE file = wide.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {nullptr, 0, "cannot be opened"};
    MappedFile mapped;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        mapped.problem = "cannot be read";
    } else if (size.QuadPart == 0) {
        mapped.problem = "empty file";  // a mapping of no bytes cannot be made
    } else {
        const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            mapped.bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(mapping);  // the view keeps the mapping
        }
        mapped.size = static_cast<std::size_t>(size.QuadPart);
        if (mapped.bytes == nullptr) mapped = {nullptr, 0, "cannot be read"};
    }
    CloseHandle(file);
    return mapped;
}

void unmapFile(void* bytes, std::size_t) { UnmapViewOfFile(bytes); }

// The Windows heap hands large freed blocks back by itself.
void returnFreeHeapMemory() {}

// ---- File dialog

namespace {

constexpr std::size_t dialogPathCapacity = 32768;  // UTF-16 units, the longest path Windows takes

// The dialog's filter list: label, zero, patterns, zero for each filter, then one more zero.
// Empty when there is no filter, so that the dialog lists every file.
std::wstring dialogFilterList(const char* filters) {
    std::string list;
    for (const FileFilter& filter : parseFileFilters(filters)) {
        list += filterLabel(filter);
        list += '\0';
        list += patternList(filter);
        list += '\0';
    }
    if (list.empty()) return {};
    list += '\0';
    return wideText(list);
}

}  // namespace

std::optional<std::string> openFileDialog(GLFWwindow* owner, const char* startDirectory,
                                          const char* defaultName, const char* filters) {
    // The request: filters, start directory, the default name in the file-name box
    const std::wstring filterList = dialogFilterList(filters);
    const std::wstring initialDirectory = wideText(startDirectory);
    std::wstring path = wideText(defaultName);
    path.resize(std::max(path.size() + 1, dialogPathCapacity), L'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner != nullptr ? glfwGetWin32Window(owner) : nullptr;
    dialog.lpstrFilter = filterList.empty() ? nullptr : filterList.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrInitialDir = initialDirectory.c_str();
    // The working directory stays where it is: the GUI library's layout file lives there.
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;

    // Blocks until the user closes the dialog; false when cancelled or failed
    if (!GetOpenFileNameW(&dialog)) return std::nullopt;
    return utf8Text(path.c_str());
}

}  // namespace platform
