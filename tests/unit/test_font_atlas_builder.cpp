// The font atlas builder: the machine's four Japanese fonts built on threads of their own must
// give the very glyphs and pixels the library's FreeType builder gives, let go of the font
// files once built, and keep the GUI context's books straight.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "font_atlas_builder.h"
#include "fonts.h"
#include "font_atlas_view.h"
#include "gui_version_seams.h"
#include "imgui.h"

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

// Whether two glyphs are drawn alike: the same place, advance and pixels.
bool drawnAlike(const ImFontGlyph& x, const font_view::Coverage& xs, const ImFontGlyph& y, const font_view::Coverage& ys) {
    return x.Codepoint == y.Codepoint && x.Visible == y.Visible && x.AdvanceX == y.AdvanceX && x.X0 == y.X0 &&
           x.Y0 == y.Y0 && x.X1 == y.X1 && x.Y1 == y.Y1 && font_view::pixelsOf(x, xs) == font_view::pixelsOf(y, ys);
}

const std::vector<ImWchar>& japaneseCodepoints() {
    static const std::vector<ImWchar> codepoints = font_view::codepointsOf(ImFontAtlas().GetGlyphRangesJapanese());
    return codepoints;
}

// Every glyph of the Japanese ranges of the font, in ascending order (null where it has none),
// each asked for once, so that the texture read afterwards holds them all.
std::vector<const ImFontGlyph*> japaneseGlyphs(ImFont& font, float size) {
    std::vector<const ImFontGlyph*> glyphs;
    for (const ImWchar codepoint : japaneseCodepoints()) font_view::glyphAt(font, size, codepoint);
    for (const ImWchar codepoint : japaneseCodepoints()) glyphs.push_back(font_view::glyphAt(font, size, codepoint));
    return glyphs;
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
    ASSERT_TRUE(buildFontAtlas(ours));
    font_view::buildWithLibrarysFreeType(library, machineFonts());
    EXPECT_EQ(ImGui::GetCurrentContext(), context);

    ASSERT_EQ(ours.Fonts.Size, library.Fonts.Size);
    for (int f = 0; f < ours.Fonts.Size; ++f) {
        ImFont& a = *ours.Fonts[f];
        ImFont& b = *library.Fonts[f];
        SCOPED_TRACE(b.GetDebugName());
        EXPECT_STREQ(a.GetDebugName(), b.GetDebugName());
        EXPECT_EQ(gui_version_seams::fontSize(a), machineFonts()[static_cast<std::size_t>(f)].sizePixels);  // as added, on any version
        // Every glyph of the ranges, ours at the font's size and the library's at the size ours
        // are rasterised at
        const std::vector<const ImFontGlyph*> x = japaneseGlyphs(a, gui_version_seams::fontSize(a));
        const std::vector<const ImFontGlyph*> y = japaneseGlyphs(b, font_view::rasterSize(b));
        EXPECT_EQ(font_view::ascent(a, gui_version_seams::fontSize(a)), font_view::ascent(b, font_view::rasterSize(b)));
        EXPECT_EQ(font_view::descent(a, gui_version_seams::fontSize(a)), font_view::descent(b, font_view::rasterSize(b)));
        EXPECT_EQ(font_view::fallbackChar(a), font_view::fallbackChar(b));
        const font_view::Coverage xs = font_view::coverage(ours), ys = font_view::coverage(library);
        int differing = 0, glyphs = 0;
        for (std::size_t g = 0; g < x.size(); ++g) {
            if (japaneseCodepoints()[g] == a.EllipsisChar) continue;  // the library's, made from its dots
            if (x[g] == nullptr || y[g] == nullptr) {
                if (x[g] != y[g]) ++differing;
                continue;
            }
            ++glyphs;
            if (!drawnAlike(*x[g], xs, *y[g], ys)) ++differing;
        }
        EXPECT_GT(glyphs, 3000);
        EXPECT_EQ(differing, 0) << "of " << glyphs << " glyphs";
    }

    // The library's own rectangles (cursors, the white pixel, anti-aliased lines), pixel for pixel
    EXPECT_EQ(font_view::ownRectangles(ours), font_view::ownRectangles(library));

    // The white pixel the GUI draws its shapes with
    const font_view::Coverage texture = font_view::coverage(ours);
    const int whiteX = static_cast<int>(ours.TexUvWhitePixel.x * texture.width);
    const int whiteY = static_cast<int>(ours.TexUvWhitePixel.y * texture.height);
    EXPECT_EQ(texture.pixels[static_cast<std::size_t>(whiteY * texture.width + whiteX)], 0xFF);
}

TEST_F(FontAtlasBuilderTest, LetsGoOfTheFontFilesAndKeepsTheNames) {
    const int allocationsBefore = gui_version_seams::activeAllocations();
    {
        ImFontAtlas atlas;
        const std::vector<FontChoice> fonts = machineFonts();
        addFonts(atlas, fonts);
        std::vector<const void*> data;
        for (const ImFontConfig* config : addedFonts(atlas)) data.push_back(config->FontData);
        ASSERT_EQ(data.size(), fonts.size());
        for (std::size_t i = 0; i < fonts.size(); ++i) EXPECT_TRUE(isMappedAt(data[i], fonts[i].face.path.c_str()));
        ASSERT_TRUE(buildFontAtlas(atlas));
        for (std::size_t i = 0; i < fonts.size(); ++i) EXPECT_FALSE(isMappedAt(data[i], fonts[i].face.path.c_str()));
        std::vector<std::string> names;
        for (const ImFontConfig* config : addedFonts(atlas)) {
            EXPECT_EQ(config->FontData, nullptr);
            names.emplace_back(config->DstFont->GetDebugName());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"NotoSansCJK-Bold.ttc, 19px", "NotoSansCJK-Regular.ttc, 19px",
                                                   "ipaexg.ttf, 15px", "ipag.ttf, 15px"}));
    }
    // What the threads allocated is neither counted nor uncounted: the books balance
    EXPECT_EQ(gui_version_seams::activeAllocations(), allocationsBefore);
}

// A font merged into another one is built by the library's own loader or builder.
TEST_F(FontAtlasBuilderTest, BuildsMergedFontsTheLibrarysWay) {
    ImFontAtlas atlas;
    atlas.AddFontDefault();
    ImFontConfig merged;
    merged.MergeMode = true;
    atlas.AddFontFromFileTTF(ipaGothic, 13.0f, &merged, atlas.GetGlyphRangesJapanese());
    prepareFontAtlas(atlas);
    ASSERT_TRUE(buildFontAtlas(atlas));
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_NE(font_view::glyph(*atlas.Fonts[0], u'A'), nullptr);
    EXPECT_NE(font_view::glyph(*atlas.Fonts[0], u'あ'), nullptr);
}

// A font has one set of glyphs, at its own size, which it draws scaled at any other size (the
// style editor's scale, the window's): on 1.92 too, where fonts could be baked at any size.
TEST_F(FontAtlasBuilderTest, DrawsEverySizeFromTheGlyphsOfItsOwnSize) {
    ImFontAtlas atlas;
    addFonts(atlas, {{{ipaGothic, 0}, pixelSizeOf(11.0)}});
    ASSERT_TRUE(buildFontAtlas(atlas));
    ImFont& font = *atlas.Fonts[0];
    const float own = font_view::glyphSizeAt(font, gui_version_seams::fontSize(font));
    for (const float size : {8.0f, 15.0f, 30.0f, 60.0f}) EXPECT_EQ(font_view::glyphSizeAt(font, size), own) << size;
}

// After the upload only the texture's CPU copy goes, where the library lets it; the fonts stay
// built.
TEST_F(FontAtlasBuilderTest, ReleaseAfterTheUploadKeepsTheFonts) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    addFonts(atlas, {{{ipaGothic, 0}, pixelSizeOf(11.0)}});
    releaseFontBuildData();  // not built yet: nothing to let go
    EXPECT_EQ(addedFonts(atlas).size(), 1u);

    ASSERT_TRUE(buildFontAtlas(atlas));
    ASSERT_TRUE(font_view::holdsTextureCopy(atlas));
    releaseFontBuildData();
    releaseFontBuildData();
    EXPECT_EQ(font_view::holdsTextureCopy(atlas), !font_view::releasesTextureCopy);
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_STREQ(atlas.Fonts[0]->GetDebugName(), "ipag.ttf, 15px");
    EXPECT_NE(font_view::glyph(*atlas.Fonts[0], u'日'), nullptr);
}

// Discovery and rasterising started before the window: the atlas the build before the first
// frame makes is the one built from the same fonts added and rasterised then.
TEST_F(FontAtlasBuilderTest, FontsRasterisedAheadGiveTheAtlasOfFontsRasterisedAtTheBuild) {
    ImFontAtlas now;
    addFonts(now, machineFonts());
    ASSERT_TRUE(buildFontAtlas(now));

    const int mappingsBefore = fontMappings();
    startJapaneseFonts();
    loadJapaneseFonts();
    ImFontAtlas& ahead = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(buildFontAtlas(ahead));
    stopJapaneseFonts();
    EXPECT_EQ(fontMappings(), mappingsBefore);

    ASSERT_EQ(ahead.Fonts.Size, now.Fonts.Size);
    for (int f = 0; f < now.Fonts.Size; ++f) {
        ImFont& a = *ahead.Fonts[f];
        ImFont& b = *now.Fonts[f];
        EXPECT_STREQ(a.GetDebugName(), b.GetDebugName());
        const std::vector<const ImFontGlyph*> x = japaneseGlyphs(a, gui_version_seams::fontSize(a));
        const std::vector<const ImFontGlyph*> y = japaneseGlyphs(b, gui_version_seams::fontSize(b));
        const font_view::Coverage xs = font_view::coverage(ahead), ys = font_view::coverage(now);
        int differing = 0;
        for (std::size_t g = 0; g < x.size(); ++g)
            if ((x[g] == nullptr) != (y[g] == nullptr) || (x[g] != nullptr && !drawnAlike(*x[g], xs, *y[g], ys)))
                ++differing;
        EXPECT_EQ(differing, 0) << b.GetDebugName();
    }
    const font_view::Coverage xs = font_view::coverage(ahead), ys = font_view::coverage(now);
    EXPECT_EQ(xs.width, ys.width);
    EXPECT_EQ(xs.height, ys.height);
}

// Font work started and never taken (start-up ended before the frame loop) is stopped and let go.
TEST_F(FontAtlasBuilderTest, FontWorkStartedAndNotTakenIsStoppedAndItsFilesLetGo) {
    const int mappingsBefore = fontMappings();
    startJapaneseFonts();
    stopJapaneseFonts();
    EXPECT_EQ(fontMappings(), mappingsBefore);
    EXPECT_TRUE(addedFonts(*ImGui::GetIO().Fonts).empty());
}

}  // namespace
