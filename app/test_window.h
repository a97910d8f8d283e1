// corvel_test: test window and application state
// The program's own GUI window with Japanese labels, built once per frame by testWindow(),
// and the application state record: every module-level variable of the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct GLFWwindow;

// ---- Application state: lives for the whole process, never reset, never saved.
inline GLFWwindow* glfwWin = nullptr;           // set once by runApplication
inline std::array<char, 200> textBuffer{};      // zero-terminated UTF-8, at most 199 bytes
inline std::string selectedFileName;            // UTF-8 path from the file-open dialog
inline bool showDemoWindow = true;              // the GUI library's demo window is shown
inline float sliderValue = 0.0f;                // animated from frameCounter
inline std::int32_t themeIndex = -1;            // -1: no theme picked yet
inline std::int64_t frameCounter = 0;           // frames built so far; 64 bits, checked increment
inline bool fieldEdited = false;                // the text field was being edited in the last frame

// Mouse presses made while the text field was being edited, held back from the GUI until the
// input method has answered the commit of the composition that they started.
struct HeldClick {
    std::array<bool, 5> presses{};  // per mouse button
    bool answered = false;          // by the last frame: this frame's field takes the commit
    float waited = 0.0f;            // seconds since the commit
};
inline HeldClick heldClick;

// The test window's title, with the library's version in it: its key in the layout file.
const std::string& testWindowTitle();

// Between the GUI platform backend's new frame and the library's: a mouse button that goes
// down while the text field is being edited commits the input method's composition, and the
// press is held back until the frame after the input method's answer (at most a quarter of a
// second; frames go on being drawn), so that the field takes the commit before the click can
// move the keyboard focus to a widget built before it (or to another window).
void commitCompositionBeforeClicks();

// Builds the test window once per frame; needs a current GUI context with a frame begun. A
// failure (the counter's overflow) leaves it after the window has been ended.
void testWindow();

// The theme combo box over themeIndex: "Dark", "Light", "Classic". A pick, also of the entry
// already shown, applies that theme to the current style. True when picked in this frame.
bool themeSelector(const char* label);
