// The font atlas builder: the machine's four Japanese fonts built on threads of their own must
// give the very glyphs and pixels the library's FreeType builder gives, let go of the font
// files once built, and keep the GUI context's books straight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "font_atlas_builder.h"
#include "fonts.h"
#include "gui_version_seams.h"
#include "imgui.h"
#include "imgui_freetype.h"

namespace {

constexpr const char* notoBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
constexpr const char* notoRegular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* ipaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
constexpr const char* ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::vector<FontChoice> machineFonts() {
    return {{{notoBold, 0}, pixelSizeOf(14.0)},
            {{notoRegular, 0}, pixelSizeOf(14.0)},
            {{ipaexGothic, 0}, pixelSizeOf(11.0)},
            {{ipaGothic, 0}, pixelSizeOf(11.0)}};
}

// Whether this file is mapped at this address (earlier atlases of the process may map it too).
bool isMappedAt(const void* address, const char* file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(file) == std::string::npos) continue;
        if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) == reinterpret_cast<std::uintptr_t>(address))
            return true;
    }
    return false;
}

// How many mappings of the machine's font files the process holds.
int fontMappings() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        for (const char* file : {notoBold, notoRegular, ipaexGothic, ipaGothic})
            if (line.find(file) != std::string::npos) ++count;
    return count;
}

// A glyph's coverage, read through its texture coordinates.
std::vector<unsigned char> pixelsOf(const ImFontGlyph& glyph, const unsigned char* texture, int width, int height) {
    const int x0 = static_cast<int>(std::lround(glyph.U0 * width));
    const int y0 = static_cast<int>(std::lround(glyph.V0 * height));
    const int x1 = static_cast<int>(std::lround(glyph.U1 * width));
    const int y1 = static_cast<int>(std::lround(glyph.V1 * height));
    std::vector<unsigned char> pixels;
    for (int y = y0; y < y1; ++y) pixels.insert(pixels.end(), texture + y * width + x0, texture + y * width + x1);
    return pixels;
}

class FontAtlasBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { context = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(context); }

    ImGuiContext* context = nullptr;
};

TEST_F(FontAtlasBuilderTest, GivesTheGlyphsAndPixelsOfTheLibrarysFreeTypeBuilder) {
    ImFontAtlas ours, library;
    addFonts(ours, machineFonts());
    addFonts(library, machineFonts());
    library.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // The sizes as added: from 1.90 the library's build rounds them down, ours keeps them
    ASSERT_EQ(library.ConfigData.Size, library.Fonts.Size);
    std::vector<float> addedSizes;
    for (const ImFontConfig& config : library.ConfigData) addedSizes.push_back(config.SizePixels);
    ASSERT_TRUE(ours.Build());
    ASSERT_TRUE(library.Build());
    EXPECT_EQ(ImGui::GetCurrentContext(), context);

    // The one-byte coverage the font texture uploads, ours and the library's, with no RGBA copy
    EXPECT_EQ(ours.TexPixelsRGBA32, nullptr);
    ASSERT_NE(ours.TexPixelsAlpha8, nullptr);
    unsigned char* libraryTexture = nullptr;
    int libraryWidth = 0, libraryHeight = 0;
    library.GetTexDataAsAlpha8(&libraryTexture, &libraryWidth, &libraryHeight);

    ASSERT_EQ(ours.Fonts.Size, library.Fonts.Size);
    for (int f = 0; f < ours.Fonts.Size; ++f) {
        const ImFont& a = *ours.Fonts[f];
        const ImFont& b = *library.Fonts[f];
        SCOPED_TRACE(b.GetDebugName());
        EXPECT_STREQ(a.GetDebugName(), b.GetDebugName());
        EXPECT_EQ(a.FontSize, addedSizes[static_cast<std::size_t>(f)]);
        EXPECT_EQ(a.Ascent, b.Ascent);
        EXPECT_EQ(a.Descent, b.Descent);
        EXPECT_EQ(a.FallbackChar, b.FallbackChar);
        EXPECT_EQ(a.EllipsisChar, b.EllipsisChar);
        ASSERT_EQ(a.Glyphs.Size, b.Glyphs.Size);
        int differing = 0;
        for (int g = 0; g < a.Glyphs.Size; ++g) {
            const ImFontGlyph& x = a.Glyphs[g];
            const ImFontGlyph& y = b.Glyphs[g];
            const bool same = x.Codepoint == y.Codepoint && x.Visible == y.Visible && x.AdvanceX == y.AdvanceX &&
                              x.X0 == y.X0 && x.Y0 == y.Y0 && x.X1 == y.X1 && x.Y1 == y.Y1 &&
                              pixelsOf(x, ours.TexPixelsAlpha8, ours.TexWidth, ours.TexHeight) ==
                                  pixelsOf(y, libraryTexture, libraryWidth, libraryHeight);
            if (!same) ++differing;
        }
        EXPECT_EQ(differing, 0) << "of " << a.Glyphs.Size << " glyphs";
    }

    // The library's own rectangles (cursors, the white pixel, anti-aliased lines), pixel for pixel
    for (const auto id : {&ImFontAtlas::PackIdMouseCursors, &ImFontAtlas::PackIdLines}) {
        const ImFontAtlasCustomRect& a = *ours.GetCustomRectByIndex(ours.*id);
        const ImFontAtlasCustomRect& b = *library.GetCustomRectByIndex(library.*id);
        ASSERT_EQ(a.Width, b.Width);
        ASSERT_EQ(a.Height, b.Height);
        for (int row = 0; row < a.Height; ++row) {
            const unsigned char* x = ours.TexPixelsAlpha8 + (a.Y + row) * ours.TexWidth + a.X;
            const unsigned char* y = libraryTexture + (b.Y + row) * libraryWidth + b.X;
            EXPECT_TRUE(std::equal(x, x + a.Width, y)) << "row " << row;
        }
    }

    // The white pixel the GUI draws its shapes with
    const int whiteX = static_cast<int>(ours.TexUvWhitePixel.x * ours.TexWidth);
    const int whiteY = static_cast<int>(ours.TexUvWhitePixel.y * ours.TexHeight);
    EXPECT_EQ(ours.TexPixelsAlpha8[whiteY * ours.TexWidth + whiteX], 0xFF);
}

TEST_F(FontAtlasBuilderTest, LetsGoOfTheFontFilesAndKeepsTheNames) {
    const int allocationsBefore = gui_version_seams::activeAllocations();
    {
        ImFontAtlas atlas;
        const std::vector<FontChoice> fonts = machineFonts();
        addFonts(atlas, fonts);
        std::vector<const void*> data;
        for (const ImFontConfig& config : atlas.ConfigData) data.push_back(config.FontData);
        for (std::size_t i = 0; i < fonts.size(); ++i) EXPECT_TRUE(isMappedAt(data[i], fonts[i].face.path.c_str()));
        ASSERT_TRUE(atlas.Build());
        for (std::size_t i = 0; i < fonts.size(); ++i) EXPECT_FALSE(isMappedAt(data[i], fonts[i].face.path.c_str()));
        std::vector<std::string> names;
        for (const ImFontConfig& config : atlas.ConfigData) {
            EXPECT_EQ(config.FontData, nullptr);
            names.emplace_back(config.DstFont->GetDebugName());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"NotoSansCJK-Bold.ttc, 19px", "NotoSansCJK-Regular.ttc, 19px",
                                                   "ipaexg.ttf, 15px", "ipag.ttf, 15px"}));
    }
    // What the threads allocated is neither counted nor uncounted: the books balance
    EXPECT_EQ(gui_version_seams::activeAllocations(), allocationsBefore);
}

// A font merged into another one is built by the library's FreeType builder alone.
TEST_F(FontAtlasBuilderTest, BuildsMergedFontsTheLibrarysWay) {
    ImFontAtlas atlas;
    atlas.AddFontDefault();
    ImFontConfig merged;
    merged.MergeMode = true;
    atlas.AddFontFromFileTTF(ipaGothic, 13.0f, &merged, atlas.GetGlyphRangesJapanese());
    atlas.FontBuilderIO = fontAtlasBuilder();
    ASSERT_TRUE(atlas.Build());
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(u'A'), nullptr);
    EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(u'あ'), nullptr);
}

// After the renderer's first new frame only the texture's CPU copy goes; the fonts stay built.
TEST_F(FontAtlasBuilderTest, ReleaseAfterTheUploadKeepsTheFonts) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    addFonts(atlas, {{{ipaGothic, 0}, pixelSizeOf(11.0)}});
    releaseFontBuildData();  // not built yet: nothing to let go
    EXPECT_FALSE(atlas.IsBuilt());
    EXPECT_EQ(atlas.ConfigData.Size, 1);

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    ASSERT_NE(pixels, nullptr);
    releaseFontBuildData();
    releaseFontBuildData();
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexWidth, width);
    EXPECT_STREQ(atlas.Fonts[0]->GetDebugName(), "ipag.ttf, 15px");
    EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(u'日'), nullptr);
}

// Discovery and rasterising started before the window: the atlas the renderer's first new
// frame builds is the one built from the same fonts added and rasterised then.
TEST_F(FontAtlasBuilderTest, FontsRasterisedAheadGiveTheAtlasOfFontsRasterisedAtTheBuild) {
    ImFontAtlas now;
    addFonts(now, machineFonts());
    ASSERT_TRUE(now.Build());
    unsigned char* nowPixels = nullptr;
    int nowWidth = 0, nowHeight = 0;
    now.GetTexDataAsAlpha8(&nowPixels, &nowWidth, &nowHeight);

    const int mappingsBefore = fontMappings();
    startJapaneseFonts();
    loadJapaneseFonts();
    ImFontAtlas& ahead = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(ahead.Build());
    stopJapaneseFonts();
    EXPECT_EQ(fontMappings(), mappingsBefore);

    ASSERT_EQ(ahead.Fonts.Size, now.Fonts.Size);
    EXPECT_EQ(ahead.TexWidth, now.TexWidth);
    EXPECT_EQ(ahead.TexHeight, now.TexHeight);
    for (int f = 0; f < now.Fonts.Size; ++f) {
        const ImFont& a = *ahead.Fonts[f];
        const ImFont& b = *now.Fonts[f];
        EXPECT_STREQ(a.GetDebugName(), b.GetDebugName());
        ASSERT_EQ(a.Glyphs.Size, b.Glyphs.Size);
        int differing = 0;
        for (int g = 0; g < a.Glyphs.Size; ++g) {
            const ImFontGlyph& x = a.Glyphs[g];
            const ImFontGlyph& y = b.Glyphs[g];
            if (x.Codepoint != y.Codepoint || x.U0 != y.U0 || x.V0 != y.V0 || x.X0 != y.X0 || x.AdvanceX != y.AdvanceX ||
                pixelsOf(x, ahead.TexPixelsAlpha8, ahead.TexWidth, ahead.TexHeight) !=
                    pixelsOf(y, nowPixels, nowWidth, nowHeight))
                ++differing;
        }
        EXPECT_EQ(differing, 0) << b.GetDebugName();
    }
}

// Font work started and never taken (start-up ended before the frame loop) is stopped and let go.
TEST_F(FontAtlasBuilderTest, FontWorkStartedAndNotTakenIsStoppedAndItsFilesLetGo) {
    const int mappingsBefore = fontMappings();
    startJapaneseFonts();
    stopJapaneseFonts();
    EXPECT_EQ(fontMappings(), mappingsBefore);
    EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, 0);
}

}  // namespace
