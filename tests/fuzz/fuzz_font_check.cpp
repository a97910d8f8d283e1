// libFuzzer target over the font path: arbitrary bytes as a font file, checked, added and built
// into an atlas with the Japanese glyph ranges at the sizes of the font tables' rows, and every
// glyph of the ranges asked for.
// Whatever the bytes, nothing may crash, hang or fail an assertion, and the atlas must build.
#include <cstdint>
#include <cstdio>

#include "../unit/font_atlas_view.h"
#include "font_atlas_builder.h"
#include "fonts.h"
#include "imgui.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the face of a collection and the size, the rest is the file
    const int faceIndex = size > 0 ? data[0] % 4 : 0;
    const float sizePixels = size > 0 && (data[0] & 4) != 0 ? pixelSizeOf(14.0) : pixelSizeOf(11.0);
    if (size > 0) {
        ++data;
        --size;
    }
    writeScratchFile(scratchPath("font", "ttc"), data, size);

    ImGuiContext* context = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    addFonts(atlas, {{{scratchPath("font", "ttc"), faceIndex}, sizePixels}});
    if (!addedFonts(atlas).empty() && !buildFontAtlas(atlas)) std::abort();

    // Every glyph of the ranges drawn once: where the library rasterises glyphs as they are
    // first drawn (1.92), this is where a damaged font would show
    for (ImFont* font : atlas.Fonts)
        for (const ImWchar codepoint : font_view::codepointsOf(atlas.GetGlyphRangesJapanese()))
            font_view::glyph(*font, codepoint);
    ImGui::DestroyContext(context);
    std::remove(scratchPath("font", "ttc").c_str());
    return 0;
}
