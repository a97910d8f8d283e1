// The frame the font texture test compares (tests/blackbox/test_font_texture.py): the same GUI
// at the same time and mouse position, drawn in a hidden 1080x800 window through the renderer
// backend, with the font texture the backend makes itself ("backend": RGBA, four bytes a pixel)
// or with the program's own (font_texture.h, one byte a pixel). It holds glyphs of each of the
// machine's Japanese fonts, anti-aliased lines, the software mouse cursor and filled shapes.
//
// Usage: font_texture_frame backend|ours FILE: the third frame's pixels, RGBA rows bottom up,
// written to FILE; exit status 0, or 1 with the reason on standard error.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../unit/font_atlas_view.h"
#include "font_texture.h"
#include "fonts.h"
#include "graphics_kit.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "platform/platform.h"

namespace {

constexpr int width = 1080, height = 800;
constexpr int framesDrawn = 3;  // new windows appear in the second frame
constexpr unsigned int GL_RGBA_VALUE = 0x1908;
constexpr unsigned int GL_UNSIGNED_BYTE_VALUE = 0x1401;
constexpr unsigned int GL_PACK_ALIGNMENT_VALUE = 0x0D05;

int fail(const char* why) {
    std::fprintf(stderr, "font_texture_frame: %s\n", why);
    return 1;
}

void drawGui() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(700, 500);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(560, 20));
    ImGui::SetNextWindowSize(ImVec2(500, 620));
    ImGui::ShowDemoWindow();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(520, 740));
    ImGui::Begin("テスト");
    for (ImFont* font : io.Fonts->Fonts) {
        font_view::pushFont(font);
        ImGui::TextUnformatted(font->GetDebugName());
        ImGui::TextUnformatted("日本語文字入力表示 あいうえお アイウエオ ｱｲｳｴｵ 0123 ABC abc");
        ImGui::PopFont();
    }
    ImDrawList& shapes = *ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (int thickness = 1; thickness <= 6; ++thickness)
        shapes.AddLine(ImVec2(origin.x, origin.y + 12.0f * thickness),
                       ImVec2(origin.x + 300, origin.y + 40 + 12.0f * thickness), IM_COL32(255, 200, 80, 255),
                       static_cast<float>(thickness));
    shapes.AddCircle(ImVec2(origin.x + 400, origin.y + 60), 40, IM_COL32(120, 220, 255, 255), 0, 2.5f);
    shapes.AddRectFilled(ImVec2(origin.x + 340, origin.y + 120), ImVec2(origin.x + 480, origin.y + 160),
                         IM_COL32(200, 60, 60, 180), 8.0f);
    ImGui::End();
    ImGui::Render();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "backend") != 0 && std::strcmp(argv[1], "ours") != 0))
        return fail("usage: font_texture_frame backend|ours FILE");
    const bool ours = std::strcmp(argv[1], "ours") == 0;

    // A hidden window with the program's context, the GUI and its backends, the machine's fonts
    if (platform::loadOpenGLLibrary().has_value()) return fail("no OpenGL library");
    if (glfwInit() != GLFW_TRUE) return fail("no display");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(width, height, "font texture", nullptr, nullptr);
    if (window == nullptr) return fail("no window");
    glfwMakeContextCurrent(window);
    if (!glInit()) return fail("no OpenGL version");
    const auto readPixels = reinterpret_cast<void (*)(int, int, int, int, unsigned int, unsigned int, void*)>(
        platform::openGLSymbol("glReadPixels"));
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().MouseDrawCursor = true;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!ours) font_view::prepareForBackendTexture(*ImGui::GetIO().Fonts);
    loadJapaneseFonts();

    // The font texture: ours made now, else the backend's made by its first new frame
    if (ours)
        createFontTexture();
    else
        font_view::buildForBackendTexture(*ImGui::GetIO().Fonts);

    // The frames; the last one's pixels read back
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int frame = 0; frame < framesDrawn; ++frame) {
        ImGui_ImplOpenGL3_NewFrame();
        drawGui();
        gl.clearColor(0.45f, 0.55f, 0.60f, 1.0f);
        gl.clear(GL_COLOR_BUFFER_BIT_VALUE);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        gl.pixelStorei(GL_PACK_ALIGNMENT_VALUE, 1);
        readPixels(0, 0, width, height, GL_RGBA_VALUE, GL_UNSIGNED_BYTE_VALUE, pixels.data());
        glfwSwapBuffers(window);
    }
    const int fonts = ImGui::GetIO().Fonts->Fonts.Size;

    // Everything let go, innermost first
    destroyFontTexture();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    stopJapaneseFonts();
    glfwDestroyWindow(window);
    glfwTerminate();

    if (fonts != 4) return fail("not the machine's four Japanese fonts");
    FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr || std::fwrite(pixels.data(), 1, pixels.size(), file) != pixels.size()) return fail("cannot write");
    std::fclose(file);
    return 0;
}
