// libFuzzer target over the layout file: arbitrary bytes as imgui.ini, read as the program reads
// it (loadLayoutFile), in a headless context. Frames then show the demo window, the test window
// and two tables whose settings the bytes can name (IDs 0x00000001 and 0x00000002, 3 and 64
// columns), resizing a column in the last frame. Whatever the bytes, nothing may crash or fail
// an assertion, neither in this start nor in a second one on the layout the first one saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "layout_file.h"
#include "../settings_table.h"
#include "scratch_file.h"
#include "test_window.h"

namespace {

// Built once and shared by every input's context.
ImFontAtlas& sharedFonts() {
    static ImFontAtlas* atlas = [] {
        auto* fonts = new ImFontAtlas();
        fonts->Build();
        return fonts;
    }();
    return *atlas;
}

void frame(bool resize) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::ShowDemoWindow();
    testWindow();
    ImGui::Begin("Tables");
    drawSettingsTable("three", 0x00000001, 3, resize ? 0 : -1, 40.0f);
    drawSettingsTable("sixty-four", 0x00000002, 64, resize ? 0 : -1, 40.0f);
    ImGui::End();
    ImGui::Render();
}

// One start of the program on these layout bytes, its frames and its close: what the library
// saves on the way out.
std::string start(const std::uint8_t* data, std::size_t size) {
    writeScratchFile(scratchPath("layout", "ini"), data, size);

    // A context as the program's, reading the file before its first frame
    ImGuiContext* context = ImGui::CreateContext(&sharedFonts());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = scratchPath("layout", "ini").c_str();
    io.DisplaySize = ImVec2(1080.0f, 800.0f);
    loadLayoutFile();
    if (!context->SettingsLoaded) std::abort();

    for (int i = 0; i < 3; ++i) frame(i == 2);

    std::size_t savedSize = 0;
    const char* saved = ImGui::SaveIniSettingsToMemory(&savedSize);
    std::string text(saved, savedSize);
    io.IniFilename = nullptr;  // saved here, not on the way out
    ImGui::DestroyContext(context);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two starts: the second on the file as the first one saved it
    const std::string saved = start(data, size);
    start(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
    std::remove(scratchPath("layout", "ini").c_str());
    return 0;
}

