// corvel_test: start-up, frame loop and shutdown
// Requires: GLFW 3.3+, Dear ImGui with its GLFW and OpenGL 3 backends, the system OpenGL
// library loaded at process set-up.
//
// Implemented: runApplication (start-up sequence: the font work started ahead, then five release
// stages), runFrameLoop (the font texture, a sixth stage, then the frames).
// Each release stage is a scope object entered once its acquisition has completed; leaving it,
// normally or by a failure, runs its one release, so the error path and the normal path run
// the same releases, innermost first.
#define GLFW_INCLUDE_NONE
#include "application.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

#include "font_texture.h"
#include "fonts.h"
#include "graphics_kit.h"
#include "gui_version_seams.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "layout_file.h"
#include "platform/platform.h"
#include "process.h"
#include "scope_exit.h"
#include "test_window.h"

namespace {

constexpr int windowWidth = 1080;
constexpr int windowHeight = 800;
constexpr const char* windowTitle = "Corvel";
constexpr int windowNotCreatedStatus = -1;

void setWindowHints() {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
}

}  // namespace

void runApplication() {
    // Fonts: discovery and rasterising on threads of their own while the window comes up
    startJapaneseFonts();
    ScopeExit fontStage([] { stopJapaneseFonts(); });

    // GLFW, on X11 where it could choose
    gui_version_seams::askForX11();
    requireStartupCheck(glfwInit() == GLFW_TRUE, "corvel_test(39, 12) `glfwInit()` ");
    ScopeExit glfwStage([] { glfwTerminate(); });
    setWindowHints();

    // Window and its OpenGL context
    glfwWin = createWindowWithIcon(windowWidth, windowHeight, windowTitle, nullptr, nullptr, true);
    if (glfwWin == nullptr) std::exit(windowNotCreatedStatus);
    glfwMakeContextCurrent(glfwWin);
    ScopeExit windowStage([] { glfwDestroyWindow(glfwWin); });
    glfwSwapInterval(1);

    // OpenGL entry points
    requireStartupCheck(glInit(), "corvel_test(56, 12) `glInit()` ");

    // GUI context and its two backends
    ImGuiContext* context = ImGui::CreateContext(nullptr);
    ScopeExit contextStage([context] { ImGui::DestroyContext(context); });
    requireStartupCheck(ImGui_ImplGlfw_InitForOpenGL(glfwWin, true),
                        "corvel_test(62, 12) `igGlfwInitForOpenGL(glfwWin, true)` ");
    ScopeExit platformBackendStage([] { ImGui_ImplGlfw_Shutdown(); });
    platform::attachInputMethod(glfwWin);  // its windows at the text caret
    requireStartupCheck(ImGui_ImplOpenGL3_Init("#version 330 core"),
                        "corvel_test(64, 12) `igOpenGL3Init()` ");
    ScopeExit rendererBackendStage([] { ImGui_ImplOpenGL3_Shutdown(); });

    // Frames until the window is closed; the stages are then left innermost first
    runFrameLoop(glfwWin);
}

void runFrameLoop(GLFWwindow* window) {
    // Theme and fonts; then the window layout, before the first frame would read imgui.ini itself
    ImGui::StyleColorsDark(nullptr);
    loadJapaneseFonts();
    loadLayoutFile();

    // The renderer's device objects, and the font atlas built into its texture
    createFontTexture();
    ScopeExit fontTextureStage([] { destroyFontTexture(); });

    while (!glfwWindowShouldClose(window)) {
        // Events, then the new frame. A click while the text field is being edited reaches the
        // GUI a frame late, after the composition's commit
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        commitCompositionBeforeClicks();
        ImGui::NewFrame();

        // The GUI: the demo window, then the test window
        if (showDemoWindow) ImGui::ShowDemoWindow(&showDemoWindow);
        testWindow();
        ImGui::Render();

        // Clear, draw and present
        gl.clearColor(0.45f, 0.55f, 0.60f, 1.0f);
        gl.clear(GL_COLOR_BUFFER_BIT_VALUE);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }
}
