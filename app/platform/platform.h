// corvel_test: operating-system layer
// The application's only door to the operating system. Every function here has one
// implementation per system: platform_posix.cpp (Linux/X11) and platform_win32.cpp (Windows).
//
// Implemented:
//  - process set-up steps: system function imports, console streams and code pages, the
//    XInput library kept loaded (Windows)
//  - loading the system OpenGL library and resolving its entry points
//  - async-signal-safe writes to standard error and immediate process exit
//  - the doors to the system's fonts: file attributes (Windows), fontconfig (Linux); font
//    files mapped into memory
//  - the blocking native file-open dialog
//  - the input method's window at the GUI's text caret, and its composition
//
// Nothing here reports failures itself: results go back to the application, which
// owns the failure texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GLFWwindow;

namespace platform {

// Why a system library or one of its functions could not be used.
struct LoadFailure {
    enum class Kind { Library, Function };
    Kind kind;
    std::string name;        // library name, or function name
    bool badFormat = false;  // library file is not a valid image for this machine
};

// ---- Process set-up, in the order the process runs it
std::optional<LoadFailure> importConsoleFunctions();  // SetConsoleOutputCP, SetConsoleCP
std::optional<LoadFailure> importFileFunctions();     // GetFileAttributesW
void prepareConsoleStreams();                         // binary standard streams, UTF-8 code pages
std::optional<LoadFailure> loadOpenGLLibrary();       // "opengl32.dll" / "libGL.so.1"
void keepXInputLoaded();                              // the XInput DLL GLFW picks, never freed
void shareOneHeap();                                  // one heap for every thread to come

// Entry point of the OpenGL library loaded above, or null.
void* openGLSymbol(const char* name);

// ---- Async-signal-safe process output and exit
void writeStandardError(const char* bytes, std::size_t length);
[[noreturn]] void exitImmediately(int status);
// Whether the calling thread is the process's main thread, the one that runs its normal exit.
bool onMainThread();

// ---- Fonts
// A font face the system offers: its file, and the index of the face inside it (a collection
// file holds several faces).
struct FontFace {
    std::string path;
    int faceIndex = 0;
};

// The system's doors to its fonts. Windows keeps its fonts as files in its fonts directory and
// fills in fileAttributes; Linux asks fontconfig and fills in the other three.
struct FontLookup {
    // Attributes of the file at a UTF-8 path, as GetFileAttributesW gives them
    // (0xFFFFFFFF when the query fails).
    std::uint32_t (*fileAttributes)(const std::string& path) = nullptr;
    // The faces whose family and style are exactly these, in a stable order.
    std::vector<FontFace> (*facesOfFamily)(const char* family, const char* style) = nullptr;
    // The system's best face for text in a language, when that face covers every character.
    std::optional<FontFace> (*bestFaceFor)(const char* language, std::u32string_view characters) = nullptr;
    // Lets go of what the lookups loaded (fontconfig's configuration and caches, about 2 MiB that
    // the program would otherwise keep); a later lookup, the file dialog's among them, loads it
    // again. Runs when no other thread looks fonts up.
    void (*finish)() = nullptr;
};
FontLookup fontLookup();

// A font file's bytes, mapped read-only: pages are read in as they are used, and none stays
// once the file is unmapped. problem is set when the file could not be mapped: "cannot be
// opened", "cannot be read" or "empty file".
struct MappedFile {
    void* bytes = nullptr;
    std::size_t size = 0;
    const char* problem = nullptr;
};
MappedFile mapFile(const std::string& path);
void unmapFile(void* bytes, std::size_t size);

// Gives the heap's free pages back to the system, after a large build has freed its working
// memory.
void returnFreeHeapMemory();

// ---- File dialog
// The blocking native file-open dialog, owned by the program's window. filters uses the
// syntax of file_filters.h. Returns the chosen file's path in UTF-8, or nothing when the user
// cancelled or the dialog could not be shown.
std::optional<std::string> openFileDialog(GLFWwindow* owner, const char* startDirectory,
                                          const char* defaultName, const char* filters);

// ---- Input method
// Lets the system's input method place its composition and candidate windows at the text
// caret that the GUI library reports, in the program's window. Called once, after the GUI's
// platform backend is initialised. Linux: the X input method of GLFW's window, where it offers
// the over-the-spot style (x11_input_method.cpp); Windows: the IME of GLFW's window, its
// composition messages taken, its own composition window off and its candidate window below
// the caret's line (win32_input_method.cpp).
void attachInputMethod(GLFWwindow* window);

// The text being composed in the input method, before it is committed: what the text field
// draws at its caret. Linux: the on-the-spot style's preedit callbacks, where the input method
// offers that style; Windows: the IME's composition messages. Empty where the input method
// draws the composition in windows of its own.
struct Composition {
    // How the input method marks a character.
    enum class Mark : std::uint8_t {
        Reading,    // typed, not yet converted: a thin underline
        Converted,  // converted, outside the clause being converted: a thin underline
        Target,     // the clause being converted: a thick underline or the selection colour
    };
    std::string text;         // UTF-8
    std::vector<Mark> marks;  // one per character (code point) of text
    std::size_t caret = 0;    // in characters, 0 to marks.size()
};
// The window's composition now; empty text when there is none.
const Composition& composition(GLFWwindow* window);
// Ends the window's composition as the user would with Return: the input method commits it,
// and its text reaches the GUI as characters, as every commit does. Nothing without one.
void commitComposition(GLFWwindow* window);
// Whether the input method has yet to answer the last commitComposition: it handed nothing
// back at once, and its commit, or the end of the composition without one, has not come yet.
// Linux: ibus, which ends the composition from its daemon a moment later; Windows: never, the
// IME completes the composition inside the call.
bool commitUnanswered(GLFWwindow* window);

}  // namespace platform
