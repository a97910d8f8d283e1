// corvel_test: the window layout file
// Reads the GUI library's layout file ("imgui.ini" in the working directory) before the first
// frame, leaves out the entries the library cannot take safely, adds a first-use layout for
// each of the program's windows that the file holds no entry for, and hands the result to the
// library. The file stays the library's: it writes it on close, as it always does.
#pragma once

#include <span>
#include <string>
#include <string_view>

// A window's place and size on first use, in pixels of the program window.
struct WindowLayout {
    std::string_view name;
    int x, y, width, height;
};

// The layout text with every entry left out that the GUI library cannot take safely; all
// other bytes as they are, so the library reads the rest exactly as it reads the file.
std::string entriesLibraryCanTake(std::string_view layout);

// The layout text followed by one window entry for each window it holds no entry for.
std::string withFirstUseLayouts(std::string layout, std::span<const WindowLayout> windows);

// Reads the layout file as the library would, cleans it and adds the first-use layouts of the
// test window and the demo window, and loads the result into the current GUI context, which
// then counts its settings as loaded. A file that cannot be read counts as missing. Runs once,
// before the first frame.
void loadLayoutFile();
