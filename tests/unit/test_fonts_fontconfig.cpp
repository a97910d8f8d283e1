// Font discovery through fontconfig. The fixture is fontconfig's own configuration: this
// machine's font directories with only some files accepted, made current for the program's
// lookup, so the door (platform::fontLookup) and the table run unchanged over a chosen set of
// the Debian fonts. A few cases hand in a lookup of their own, for answers fontconfig does not
// give from real files.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "font_atlas_builder.h"
#include "font_atlas_view.h"
#include "fonts.h"
#include "imgui.h"

namespace {

constexpr const char* notoBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
constexpr const char* notoRegular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* notoSerifRegular = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
constexpr const char* ipaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
constexpr const char* ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr const char* ipaPGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
constexpr const char* droidFallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
constexpr const char* dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr std::uint32_t size14Bits = 0x41955555;
constexpr std::uint32_t size11Bits = 0x416AAAAB;

// Makes fontconfig see only the files of this machine's fonts that match the globs. Directories
// are filtered by the same globs; theirs have no dot in the name, so all of them stay visible.
void useFontconfigWith(const std::vector<std::string>& acceptedFiles) {
    std::string xml = "<fontconfig><dir>/usr/share/fonts</dir><cachedir>/var/cache/fontconfig</cachedir>"
                      "<selectfont><acceptfont>";
    for (const std::string& file : acceptedFiles) xml += "<glob>" + file + "</glob>";
    xml += "</acceptfont><rejectfont><glob>/usr/share/fonts/*.*</glob></rejectfont></selectfont></fontconfig>";
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    ASSERT_TRUE(FcConfigSetCurrent(config));
    FcConfigDestroy(config);
}

// "family style" of a face, read with FreeType from the file itself.
std::string faceName(const platform::FontFace& face) {
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face opened = nullptr;
    std::string name = "(no face)";
    if (FT_New_Face(library, face.path.c_str(), face.faceIndex, &opened) == 0) {
        name = std::string(opened->family_name) + " " + opened->style_name;
        FT_Done_Face(opened);
    }
    FT_Done_FreeType(library);
    return name;
}

struct Found {
    std::string path;
    std::string face;  // family and style of the face at the chosen index
    std::uint32_t sizeBits;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& found, std::ostream* out) {
    *out << found.path << " [" << found.face << "] " << std::hex << found.sizeBits;
}

std::vector<Found> described(const std::vector<FontChoice>& choices) {
    std::vector<Found> found;
    for (const FontChoice& choice : choices)
        found.push_back({choice.face.path, faceName(choice.face), std::bit_cast<std::uint32_t>(choice.sizePixels)});
    return found;
}

// ---- The table over chosen sets of this machine's fonts, through the real lookup

struct FontconfigCase {
    const char* name;
    std::vector<std::string> files;  // the files fontconfig sees
    std::vector<Found> found;
};

void PrintTo(const FontconfigCase& c, std::ostream* out) { *out << c.name; }

class FontconfigTableTest : public ::testing::TestWithParam<FontconfigCase> {};

TEST_P(FontconfigTableTest, FindsTheRowsInTableOrder) {
    useFontconfigWith(GetParam().files);
    EXPECT_EQ(described(findThroughFontconfig(platform::fontLookup())), GetParam().found);
}

const Found row1{notoBold, "Noto Sans CJK JP Bold", size14Bits};
const Found row2{notoRegular, "Noto Sans CJK JP Regular", size14Bits};
const Found row3{ipaexGothic, "IPAexGothic Regular", size11Bits};
const Found row4{ipaGothic, "IPAGothic Regular", size11Bits};

INSTANTIATE_TEST_SUITE_P(
    Cases, FontconfigTableTest,
    ::testing::Values(
        // Every font of the machine, the same family under a second name among them
        FontconfigCase{"machineFonts", {"/usr/share/fonts/*"}, {row1, row2, row3, row4}},
        // Neighbours of rows 1 and 3 that are not theirs: a serif bold, a proportional gothic
        FontconfigCase{"rows2And4", {notoRegular, ipaGothic, ipaPGothic, "/usr/share/fonts/opentype/noto/NotoSerifCJK-*"},
                       {row2, row4}},
        FontconfigCase{"row4Only", {ipaGothic, ipaPGothic, dejaVuSans}, {row4}},
        // No row: the Japanese face of the serif collection, which holds Korean and Chinese ones too
        FontconfigCase{"bestJapaneseFromACollection", {notoSerifRegular, dejaVuSans},
                       {{notoSerifRegular, "Noto Serif CJK JP Regular", size14Bits}}},
        FontconfigCase{"bestJapaneseFromAPlainFont", {droidFallback, dejaVuSans},
                       {{droidFallback, "Droid Sans Fallback Regular", size14Bits}}},
        FontconfigCase{"latinFontsOnly", {"/usr/share/fonts/truetype/dejavu/*"}, {}},
        FontconfigCase{"noFonts", {}, {}}),
    [](const ::testing::TestParamInfo<FontconfigCase>& info) { return std::string(info.param.name); });

// The machine's four fonts in the atlas: the Japanese faces, named by their files.
TEST(FontconfigFonts, TheMachineFontsDrawJapanese) {
    useFontconfigWith({"/usr/share/fonts/*"});
    ImGuiContext* context = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ::testing::internal::CaptureStderr();
    addFonts(atlas, findThroughFontconfig(platform::fontLookup()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(buildFontAtlas(atlas));
    std::vector<std::string> names;
    for (ImFont* font : atlas.Fonts) {
        names.emplace_back(font->GetDebugName());
        EXPECT_NE(font_view::glyph(*font, u'あ'), nullptr) << font->GetDebugName();
        EXPECT_NE(font_view::glyph(*font, u'日'), nullptr) << font->GetDebugName();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"NotoSansCJK-Bold.ttc, 19px", "NotoSansCJK-Regular.ttc, 19px",
                                               "ipaexg.ttf, 15px", "ipag.ttf, 15px"}));
    ImGui::DestroyContext(context);
}

// ---- Answers of a lookup of the test's own

struct LookupRecord {
    std::vector<platform::FontFace> ipaGothicFaces;
    std::optional<platform::FontFace> best;
    int bestAsked = 0;
    std::string language;
    std::u32string characters;
};
LookupRecord record;

platform::FontLookup recordingLookup() {
    platform::FontLookup lookup;
    lookup.facesOfFamily = [](const char* family, const char*) {
        return std::string(family) == "IPAGothic" ? record.ipaGothicFaces : std::vector<platform::FontFace>{};
    };
    lookup.bestFaceFor = [](const char* language, std::u32string_view characters) {
        ++record.bestAsked;
        record.language = language;
        record.characters = characters;
        return record.best;
    };
    return lookup;
}

// A file fontconfig still lists may be gone or be a directory by now; the next one serves.
TEST(FontconfigLookup, ARowTakesTheFirstFaceThatIsARegularFile) {
    record = {};
    record.ipaGothicFaces = {{"/nonexistent/ipag.ttf", 0}, {"/usr/share/fonts", 0}, {ipaGothic, 0}, {ipaPGothic, 0}};
    record.best = platform::FontFace{droidFallback, 0};
    EXPECT_EQ(described(findThroughFontconfig(recordingLookup())), std::vector<Found>{row4});
    EXPECT_EQ(record.bestAsked, 0);
}

TEST(FontconfigLookup, TheBestFontMustCoverKanaAndKanji) {
    record = {};
    record.ipaGothicFaces = {{"/usr/share/fonts", 0}};
    record.best = platform::FontFace{droidFallback, 0};
    EXPECT_EQ(described(findThroughFontconfig(recordingLookup())),
              (std::vector<Found>{{droidFallback, "Droid Sans Fallback Regular", size14Bits}}));
    EXPECT_EQ(record.bestAsked, 1);
    EXPECT_EQ(record.language, "ja");
    for (char32_t character : {U'あ', U'ん', U'ア', U'ン', U'日', U'本', U'語'})
        EXPECT_NE(record.characters.find(character), std::u32string::npos) << static_cast<std::uint32_t>(character);
}

TEST(FontconfigLookup, ABestFontThatIsNoRegularFileIsNotTaken) {
    record = {};
    record.best = platform::FontFace{"/usr/share/fonts", 0};
    EXPECT_TRUE(findThroughFontconfig(recordingLookup()).empty());
}

}  // namespace
