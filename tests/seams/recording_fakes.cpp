// Recording fakes: see recording_fakes.h.
#define GLFW_INCLUDE_NONE
#include "recording_fakes.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "font_texture.h"
#include "fonts.h"
#include "graphics_kit.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "platform/platform.h"
#include "process.h"
#include "test_window.h"

namespace {

// The log and the settings that the fakes share. A fake that records appends to calls; failAt and
// framesBeforeClose steer what some of them return or raise.
FakeWorld world;
int fakeObject;  // the address stands for the window and the GUI context
// Buffer swaps since the last reset. It lives outside FakeWorld, so resetFakeWorld has to zero it
// separately.
int frames = 0;

void record(const char* name) { world.calls.emplace_back(name); }

// Records before it decides, so a call that is made to fail still appears in the log.
bool succeeds(const char* name) {
    record(name);
    return world.failAt != name;
}

// The echo to standard error is for death tests: they run in a child process whose log the parent
// cannot read, while its standard error can be matched.
void recordRelease(const char* name) {
    record(name);
    if (world.logReleasesToStderr) std::fprintf(stderr, "%s\n", name);
}

}  // namespace

FakeWorld& fakeWorld() { return world; }

void resetFakeWorld() {
    world = FakeWorld{};
    frames = 0;
}

// ---- GLFW
extern "C" {
// Hints are logged with their arguments and no space after the comma, as in
// "glfwWindowHint(139266,3)". The tests compare this text exactly.
void glfwInitHint(int hint, int value) {
    world.calls.push_back("glfwInitHint(" + std::to_string(hint) + "," + std::to_string(value) + ")");
}
int glfwInit() { return succeeds("glfwInit") ? GLFW_TRUE : GLFW_FALSE; }
void glfwWindowHint(int hint, int value) {
    world.calls.push_back("glfwWindowHint(" + std::to_string(hint) + "," + std::to_string(value) + ")");
}
void glfwMakeContextCurrent(GLFWwindow*) { record("glfwMakeContextCurrent"); }
void glfwSwapInterval(int interval) { world.calls.push_back("glfwSwapInterval(" + std::to_string(interval) + ")"); }
int glfwWindowShouldClose(GLFWwindow*) {
    record("glfwWindowShouldClose");
    // With framesBeforeClose at 2, the first two questions answer no and the third, after two
    // swaps, answers yes. At 0 the first already answers yes.
    return frames >= world.framesBeforeClose;
}
void glfwPollEvents() { record("glfwPollEvents"); }
void glfwSwapBuffers(GLFWwindow*) {
    record("glfwSwapBuffers");
    // Only a swap counts as a finished frame, so a loop that never swaps would not be told to
    // close.
    ++frames;
}
void glfwDestroyWindow(GLFWwindow*) { recordRelease("glfwDestroyWindow"); }
void glfwTerminate() { recordRelease("glfwTerminate"); }
}

// ---- Graphics kit
OpenGLFunctions gl{
    nullptr,
    [](float, float, float, float) { record("glClearColor"); },
    [](unsigned int) { record("glClear"); },
};

GLFWwindow* createWindowWithIcon(int, int, const char*, GLFWmonitor*, GLFWwindow*, bool) {
    // The address serves only as a non-null handle; no fake reads through it.
    return succeeds("createWindowWithIcon") ? reinterpret_cast<GLFWwindow*>(&fakeObject) : nullptr;
}

bool glInit() {
    // Two ways to fail: "glInit:missing" raises before glInit is logged, while plain "glInit" is
    // logged and returns false.
    if (world.failAt == "glInit:missing") raiseLibraryError("could not find symbol: glClear");
    return succeeds("glInit");
}

// ---- GUI library and its backends
namespace ImGui {
ImGuiContext* CreateContext(ImFontAtlas*) {
    record("igCreateContext");
    return reinterpret_cast<ImGuiContext*>(&fakeObject);
}
void DestroyContext(ImGuiContext*) { recordRelease("igDestroyContext"); }
void StyleColorsDark(ImGuiStyle*) { record("igStyleColorsDark"); }
void NewFrame() { record("igNewFrame"); }
void ShowDemoWindow(bool*) { record("igShowDemoWindow"); }
void Render() { record("igRender"); }
// Null is enough here because the fake ImGui_ImplOpenGL3_RenderDrawData ignores its argument.
ImDrawData* GetDrawData() { return nullptr; }
void SetAllocatorFunctions(ImGuiMemAllocFunc, ImGuiMemFreeFunc, void*) {}
}  // namespace ImGui

bool ImGui_ImplGlfw_InitForOpenGL(GLFWwindow*, bool) { return succeeds("igGlfwInitForOpenGL"); }
void ImGui_ImplGlfw_NewFrame() { record("igGlfwNewFrame"); }
void ImGui_ImplGlfw_Shutdown() { recordRelease("igGlfwShutdown"); }
bool ImGui_ImplOpenGL3_Init(const char*) { return succeeds("igOpenGL3Init"); }
void ImGui_ImplOpenGL3_NewFrame() { record("igOpenGL3NewFrame"); }
void ImGui_ImplOpenGL3_RenderDrawData(ImDrawData*) { record("igOpenGL3RenderDrawData"); }
void ImGui_ImplOpenGL3_Shutdown() { recordRelease("igOpenGL3Shutdown"); }

// ---- The application's other parts
void loadJapaneseFonts() {
    // Raises before recording, so unlike a call that goes through succeeds, a failing one leaves
    // no entry.
    if (world.failAt == "loadJapaneseFonts") raiseAssertionDefect("font failure ");
    record("loadJapaneseFonts");
}
// Not recorded, so the expected call lists must not name it.
void loadLayoutFile() {}
void createFontTexture() { record("createFontTexture"); }
void destroyFontTexture() { recordRelease("destroyFontTexture"); }
void startJapaneseFonts() {}
void stopJapaneseFonts() {}
void commitCompositionBeforeClicks() {}
void testWindow() {
    if (world.failAt == "testWindow") raiseOverflowDefect();
    record("testWindow");
}

// ---- Platform layer, as far as the failure code needs it
namespace platform {
std::optional<LoadFailure> importConsoleFunctions() { return std::nullopt; }
std::optional<LoadFailure> importFileFunctions() { return std::nullopt; }
void prepareConsoleStreams() {}
std::optional<LoadFailure> loadOpenGLLibrary() { return std::nullopt; }
void keepXInputLoaded() {}
void shareOneHeap() {}
void writeStandardError(const char* bytes, std::size_t length) { std::fwrite(bytes, 1, length, stderr); }
// Ends the process without running atexit handlers or static destructors.
void exitImmediately(int status) { std::_Exit(status); }
bool onMainThread() { return true; }
void attachInputMethod(GLFWwindow*) {}
}  // namespace platform
