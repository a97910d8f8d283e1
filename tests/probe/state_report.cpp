// corvel_test test build: the state report
// Linked into corvel_test_probe only, next to the program's own sources. The program's calls
// to a few GLFW and GUI functions are redirected here at link time (ld --wrap, see
// tests/CMakeLists.txt), so the product sources carry no test code at all.
//
// Environment (test build only):
//  CORVEL_STATE_REPORT   file that receives the report: rewritten atomically about ten times a
//                        second while frames run, finally when the renderer backend is shut
//                        down, and then one "release=NAME" line is appended per release
//  CORVEL_FRAME_COUNTER  start value of frameCounter ("max": its largest value)
//  CORVEL_FAIL_ALLOCATIONS_AFTER
//                        the program's own heap allocations (the GUI library's among them)
//                        fail after this many, as when memory is exhausted
//  CORVEL_SIGNAL_AT_EXIT a signal number, raised on a second thread while the main thread
//                        exits after the last release
//  CORVEL_MAIN_SIGNAL_AT_EXIT a signal number, raised on the main thread late in its normal exit,
//                        once the exit has claimed the process's end
//  CORVEL_FAIL_GUI_ASSERTION
//                        "1": after the first presented frame, a call out of order makes one of
//                        the GUI library's own assertions fail
//
// Report lines are "key=value"; texts are hex-encoded UTF-8 bytes. Where the last frame drew
// the test window's widgets, for tests that click them, in content-area pixels "x,y,w,h":
//  item.LABEL            a combo box, text input, slider, button or check box of the test window
//  text.TEXT             a text as drawn, in any GUI window but the demo window
//  popupText.TEXT        a text as drawn in an open list (the theme and font entries)
//  clippedText.TEXT      a text of the above too large for the box it is drawn in: drawn cut
//  closeButton.WINDOW    a GUI window's close button
// And the text caret the GUI library reported to the input method in the last frame:
//  imeCaret              "x,y,height": the caret's left edge less one pixel, the top of its
//                        line and the line's height; x and y are 1 when no text is edited
// And the modifiers that the GUI library holds down in the last frame:
//  modifiersHeld         one letter each: C Control, S Shift, A Alt, U Super (empty: none)
// And the input method's composition in the window, as the platform layer holds it:
//  composition           its text (empty without one)
//  compositionMarks      one letter per character: R reading, C converted, T the clause being
//                        converted
//  compositionCaret      its caret, in characters
// And on Linux, whether GLFW's input method calls reach the platform layer:
//  inputMethodLayer      "1" when GLFW's window holds the layer's context handle, with a live
//                        context behind it; "0" when GLFW has an input context of its own or none
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "gui_version_seams.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/platform.h"
#include "test_window.h"

#ifndef _WIN32
#include "platform/x11_input_method.h"
#endif

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// size_t is unsigned long long ("y") in the mangled names of 64-bit Windows.
#define INPUT_TEXT(prefix) prefix##_ZN5ImGui9InputTextEPKcPcyiPFiP26ImGuiInputTextCallbackDataEPv
#else
#define INPUT_TEXT(prefix) prefix##_ZN5ImGui9InputTextEPKcPcmiPFiP26ImGuiInputTextCallbackDataEPv
#endif

extern "C" {
void* __real_malloc(std::size_t size);
int __real_glfwInit();
void __real_glfwSwapBuffers(GLFWwindow* window);
void __real_glfwTerminate();
void __real_glfwDestroyWindow(GLFWwindow* window);
void __real__ZN5ImGui14DestroyContextEP12ImGuiContext(ImGuiContext* context);
void __real__Z23ImGui_ImplGlfw_Shutdownv();
void __real__Z26ImGui_ImplOpenGL3_Shutdownv();
bool __real__ZN5ImGui5ComboEPKcPiS1_i(const char* label, int* current, const char* items, int height);
bool __real__ZN5ImGui10BeginComboEPKcS1_i(const char* label, const char* preview, ImGuiComboFlags flags);
bool INPUT_TEXT(__real_)(
    const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags,
    ImGuiInputTextCallback callback, void* userData);
bool __real__ZN5ImGui11SliderFloatEPKcPfffS1_i(const char* label, float* value, float minimum,
                                               float maximum, const char* format, ImGuiSliderFlags flags);
bool __real__ZN5ImGui6ButtonEPKcRK6ImVec2(const char* label, const ImVec2& size);
bool __real__ZN5ImGui8CheckboxEPKcPb(const char* label, bool* value);
bool __real__ZN5ImGui11CloseButtonEjRK6ImVec2(ImGuiID id, const ImVec2& position);
void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 position, const char* text, const char* textEnd,
                                                bool hideAfterHash);
void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 position, const char* text,
                                                       const char* textEnd, float wrapWidth);
void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& minimum, const ImVec2& maximum, const char* text, const char* textEnd,
    const ImVec2* textSize, const ImVec2& align, const ImRect* clip);
}

namespace {

// Constant-initialised: the C runtime of Windows allocates before any constructor runs.
struct ProbeState {
    const char* reportPath = nullptr;  // read when GLFW starts
    double lastWrite = -1.0;
    long swaps = 0;  // frames presented
    GLFWwindow* window = nullptr;  // the last window presented, until it is destroyed
    std::atomic<long> allocationsLeft{-1};  // -1: no limit; counted down by every thread
};
constinit ProbeState probe;

std::string hex(const char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string hex(const std::string& text) { return hex(text.data(), text.size()); }

// ---- Item rectangles: gathered while a frame is built, shown in the report once presented
struct ItemRectangles {
    std::map<std::string, std::string> building, shown;
};
ItemRectangles items;

void recordRectangle(const std::string& key, ImVec2 minimum, ImVec2 maximum) {
    char rectangle[96];
    std::snprintf(rectangle, sizeof rectangle, "%.0f,%.0f,%.0f,%.0f", minimum.x, minimum.y,
                  maximum.x - minimum.x, maximum.y - minimum.y);
    items.building[key] = rectangle;
}

// A text that the GUI library drew, outside the demo window: its bytes and its rectangle.
void recordText(const char* text, const char* end, ImVec2 minimum, ImVec2 maximum, const char* kind = nullptr) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window == nullptr || std::strcmp(window->RootWindow->Name, "Dear ImGui Demo") == 0) return;
    const char* prefix = kind != nullptr ? kind : (window->Flags & ImGuiWindowFlags_Popup) != 0 ? "popupText." : "text.";
    if (end == nullptr) end = text + std::strlen(text);
    recordRectangle(prefix + hex(text, static_cast<std::size_t>(end - text)), minimum, maximum);
}

// The last item, when it is the widget of this label (and not a list that the widget opened).
bool recordItem(const char* label, bool result) {
    if (ImGui::GetItemID() == ImGui::GetID(label))
        recordRectangle("item." + hex(label), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return result;
}

std::string formatReport() {
    std::string report;
    auto line = [&report](const std::string& key, const std::string& value) {
        report += key + "=" + value + "\n";
    };
    line("swaps", std::to_string(probe.swaps));
    line("frames", std::to_string(frameCounter));
    line("showDemoWindow", showDemoWindow ? "1" : "0");
    line("themeIndex", std::to_string(themeIndex));
    char number[64];
    std::snprintf(number, sizeof number, "%.9g", sliderValue);
    line("sliderValue", number);
    const void* terminator = std::memchr(textBuffer.data(), 0, textBuffer.size());
    line("textBufferTerminated", terminator != nullptr ? "1" : "0");
    line("textBuffer", hex(textBuffer.data(), terminator != nullptr
                                                  ? static_cast<const char*>(terminator) - textBuffer.data()
                                                  : textBuffer.size()));
    line("selectedFileName", hex(selectedFileName));
    if (ImGui::GetCurrentContext() == nullptr) return report;

    const ImGuiIO& io = ImGui::GetIO();
    line("fonts", std::to_string(io.Fonts->Fonts.Size));
    for (int i = 0; i < io.Fonts->Fonts.Size; ++i) {
        const ImFont* font = io.Fonts->Fonts[i];
        std::snprintf(number, sizeof number, "%.9g", gui_version_seams::fontSize(*font));
        line("font." + std::to_string(i), hex(font->GetDebugName()) + "," + number);
    }
    line("fontDefault", io.FontDefault != nullptr ? hex(io.FontDefault->GetDebugName()) : "");
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiWindow* window : g.Windows) {
        if (!window->WasActive || window->ParentWindow != nullptr) continue;
        std::snprintf(number, sizeof number, "%.0f,%.0f,%.0f,%.0f,%d", window->Pos.x, window->Pos.y,
                      window->Size.x, window->Size.y, window->Collapsed ? 1 : 0);
        line("window." + hex(window->Name), number);
    }
    for (const auto& [key, rectangle] : items.shown) line(key, rectangle);
    const ImVec2 spot = gui_version_seams::imeSpot(g);
    std::snprintf(number, sizeof number, "%.0f,%.0f,%.0f", spot.x, spot.y, g.FontSize);
    line("imeCaret", number);
    std::string held;
    for (auto [down, letter] : {std::pair{io.KeyCtrl, 'C'}, {io.KeyShift, 'S'}, {io.KeyAlt, 'A'}, {io.KeySuper, 'U'}})
        if (down) held += letter;
    line("modifiersHeld", held);
    if (probe.window == nullptr) return report;
    const platform::Composition& composition = platform::composition(probe.window);
    std::string marks;
    for (platform::Composition::Mark mark : composition.marks)
        marks += mark == platform::Composition::Mark::Reading ? 'R' : mark == platform::Composition::Mark::Converted ? 'C' : 'T';
    line("composition", hex(composition.text));
    line("compositionMarks", marks);
    line("compositionCaret", std::to_string(composition.caret));
#ifndef _WIN32
    const bool layerReached = x11_input_method::liveContext(x11_input_method::glfwHandles().context) != nullptr;
    line("inputMethodLayer", layerReached ? "1" : "0");
#endif
    return report;
}

void writeReport() {
    if (probe.reportPath == nullptr) return;
    const std::string temporary = std::string(probe.reportPath) + ".tmp";
    if (FILE* file = std::fopen(temporary.c_str(), "wb")) {
        const std::string report = formatReport();
        std::fwrite(report.data(), 1, report.size(), file);
        std::fclose(file);
#ifdef _WIN32
        MoveFileExA(temporary.c_str(), probe.reportPath, MOVEFILE_REPLACE_EXISTING);
#else
        std::rename(temporary.c_str(), probe.reportPath);
#endif
    }
}

void appendRelease(const char* name) {
    if (probe.reportPath == nullptr) return;
    if (FILE* file = std::fopen(probe.reportPath, "ab")) {
        std::fprintf(file, "release=%s\n", name);
        std::fclose(file);
    }
}

// ---- Forced faults: a signal on another thread while the process exits, a failed assertion
struct ForcedFaults {
    int exitSignal = 0;
    int mainExitSignal = 0;
    bool failGuiAssertion = false;
};
constinit ForcedFaults faults;

// Destroyed after main has returned and after the handlers exit() runs first, the normal exit's
// claim among them: a fault of the exiting thread itself.
struct LateExitFault {
    ~LateExitFault() {
        if (faults.mainExitSignal != 0) std::raise(faults.mainExitSignal);
    }
} lateExitFault;

void readForcedFaults() {
    if (const char* number = std::getenv("CORVEL_SIGNAL_AT_EXIT")) faults.exitSignal = std::atoi(number);
    if (const char* number = std::getenv("CORVEL_MAIN_SIGNAL_AT_EXIT")) faults.mainExitSignal = std::atoi(number);
    if (const char* fail = std::getenv("CORVEL_FAIL_GUI_ASSERTION")) faults.failGuiAssertion = std::strcmp(fail, "1") == 0;
}

// Run by exit() on the main thread: the signal is raised once the second thread runs, while the
// main thread goes on to end the process.
void raiseSignalOnSecondThread() {
    static std::atomic<bool> running{false};
    std::thread([] {
        running = true;
        std::raise(faults.exitSignal);
    }).detach();
    while (!running) std::this_thread::yield();
}

// After the last release: the exit that follows races the signal.
void armSignalAtExit() {
    if (faults.exitSignal != 0) std::atexit(raiseSignalOnSecondThread);
}

// Outside any frame, End() has no window to end: the library's assertion on its window stack fails.
void failGuiAssertion() {
    if (faults.failGuiAssertion) ImGui::End();
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    long left = probe.allocationsLeft.load();
    while (left > 0 && !probe.allocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return nullptr;
    return __real_malloc(size);
}

int __wrap_glfwInit() {
    probe.reportPath = std::getenv("CORVEL_STATE_REPORT");
    if (const char* limit = std::getenv("CORVEL_FAIL_ALLOCATIONS_AFTER")) probe.allocationsLeft.store(std::atol(limit));
    readForcedFaults();
    if (const char* start = std::getenv("CORVEL_FRAME_COUNTER")) {
        frameCounter = std::strcmp(start, "max") == 0 ? std::numeric_limits<std::int64_t>::max()
                                                      : std::strtoll(start, nullptr, 10);
    }
    return __real_glfwInit();
}

void __wrap_glfwSwapBuffers(GLFWwindow* window) {
    __real_glfwSwapBuffers(window);
    probe.window = window;
    items.shown.swap(items.building);
    items.building.clear();
    ++probe.swaps;
    const double now = glfwGetTime();
    if (now - probe.lastWrite >= 0.1) {
        probe.lastWrite = now;
        writeReport();
    }
    failGuiAssertion();
}

void __wrap__Z26ImGui_ImplOpenGL3_Shutdownv() {
    writeReport();
    appendRelease("igOpenGL3Shutdown");
    __real__Z26ImGui_ImplOpenGL3_Shutdownv();
}

void __wrap__Z23ImGui_ImplGlfw_Shutdownv() {
    appendRelease("igGlfwShutdown");
    __real__Z23ImGui_ImplGlfw_Shutdownv();
}

void __wrap__ZN5ImGui14DestroyContextEP12ImGuiContext(ImGuiContext* context) {
    appendRelease("igDestroyContext");
    __real__ZN5ImGui14DestroyContextEP12ImGuiContext(context);
}

void __wrap_glfwDestroyWindow(GLFWwindow* window) {
    if (window == probe.window) probe.window = nullptr;
    appendRelease("glfwDestroyWindow");
    __real_glfwDestroyWindow(window);
}

void __wrap_glfwTerminate() {
    appendRelease("glfwTerminate");
    __real_glfwTerminate();
    armSignalAtExit();
}

bool __wrap__ZN5ImGui5ComboEPKcPiS1_i(const char* label, int* current, const char* itemList, int height) {
    return recordItem(label, __real__ZN5ImGui5ComboEPKcPiS1_i(label, current, itemList, height));
}

bool __wrap__ZN5ImGui10BeginComboEPKcS1_i(const char* label, const char* preview, ImGuiComboFlags flags) {
    return recordItem(label, __real__ZN5ImGui10BeginComboEPKcS1_i(label, preview, flags));
}

bool INPUT_TEXT(__wrap_)(
    const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags,
    ImGuiInputTextCallback callback, void* userData) {
    return recordItem(label, INPUT_TEXT(__real_)(
                                 label, buffer, size, flags, callback, userData));
}

bool __wrap__ZN5ImGui11SliderFloatEPKcPfffS1_i(const char* label, float* value, float minimum,
                                               float maximum, const char* format, ImGuiSliderFlags flags) {
    return recordItem(label, __real__ZN5ImGui11SliderFloatEPKcPfffS1_i(label, value, minimum, maximum,
                                                                       format, flags));
}

bool __wrap__ZN5ImGui6ButtonEPKcRK6ImVec2(const char* label, const ImVec2& size) {
    return recordItem(label, __real__ZN5ImGui6ButtonEPKcRK6ImVec2(label, size));
}

bool __wrap__ZN5ImGui8CheckboxEPKcPb(const char* label, bool* value) {
    return recordItem(label, __real__ZN5ImGui8CheckboxEPKcPb(label, value));
}

bool __wrap__ZN5ImGui11CloseButtonEjRK6ImVec2(ImGuiID id, const ImVec2& position) {
    const bool pressed = __real__ZN5ImGui11CloseButtonEjRK6ImVec2(id, position);
    recordRectangle("closeButton." + hex(ImGui::GetCurrentWindow()->Name), ImGui::GetItemRectMin(),
                    ImGui::GetItemRectMax());
    return pressed;
}

void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& minimum, const ImVec2& maximum, const char* text, const char* textEnd,
    const ImVec2* textSize, const ImVec2& align, const ImRect* clip) {
    __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(minimum, maximum, text, textEnd,
                                                                          textSize, align, clip);
    const char* end = ImGui::FindRenderedTextEnd(text, textEnd);
    recordText(text, end, minimum, maximum);
    // A text too large for its box, or for the clip rectangle given, is drawn cut (beyond the
    // rounding of fractional font sizes)
    const ImVec2 size = textSize != nullptr ? *textSize : ImGui::CalcTextSize(text, end, false);
    const ImVec2 limit = clip != nullptr ? clip->Max : maximum;
    constexpr float rounding = 0.01f;
    if (minimum.x + size.x > limit.x + rounding || minimum.y + size.y > limit.y + rounding)
        recordText(text, end, minimum, maximum, "clippedText.");
}

void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 position, const char* text, const char* textEnd,
                                                bool hideAfterHash) {
    __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(position, text, textEnd, hideAfterHash);
    const char* end = hideAfterHash ? ImGui::FindRenderedTextEnd(text, textEnd)
                                    : textEnd != nullptr ? textEnd : text + std::strlen(text);
    const ImVec2 size = ImGui::CalcTextSize(text, end, false);
    recordText(text, end, position, ImVec2(position.x + size.x, position.y + size.y));
}

void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 position, const char* text,
                                                       const char* textEnd, float wrapWidth) {
    __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(position, text, textEnd, wrapWidth);
    const char* end = textEnd != nullptr ? textEnd : text + std::strlen(text);
    const ImVec2 size = ImGui::CalcTextSize(text, end, false, wrapWidth);
    recordText(text, end, position, ImVec2(position.x + size.x, position.y + size.y));
}

}  // extern "C"
