// Font discovery through the Windows fonts directory, and loading font files into the atlas.
// The fixture is a temporary directory standing in for "C:\WINDOWS": its fonts are files named
// "<fixture>\fonts\<file>" (backslashes are plain characters in Linux file names), so the
// table, the path joining and the existence rule run unchanged; only the directory and the
// attribute query (stat in place of GetFileAttributesW) are the fixture's. The fonts are the
// Debian Japanese fonts under the Windows names, or broken files made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "font_atlas_builder.h"
#include "font_atlas_view.h"
#include "fonts.h"
#include "gui_version_seams.h"
#include "imgui.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* notoBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
constexpr const char* notoRegular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* ipaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
constexpr const char* ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr const char* dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr std::uint32_t size14Bits = 0x41955555;  // nearest float to 56/3
constexpr std::uint32_t size11Bits = 0x416AAAAB;  // nearest float to 44/3

// ---- The fixture's attribute query: stat(2) answered the way GetFileAttributesW answers

std::vector<std::string> queriedPaths;

std::uint32_t statAttributes(const std::string& path) {
    queriedPaths.push_back(path);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return 0xFFFFFFFF;
    return S_ISDIR(status.st_mode) ? 0x10 : 0x20;  // FILE_ATTRIBUTE_DIRECTORY, _ARCHIVE
}

std::vector<char> bytesOf(const char* path, std::size_t limit = SIZE_MAX) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

std::vector<char> randomBytes(std::size_t count) {
    std::mt19937 random(1234);
    std::vector<char> bytes(count);
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// A collection header that promises no face at all.
std::vector<char> emptyCollection() { return {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0}; }

// What a row's file is in a fixture.
struct FixtureFile {
    const char* fileName;
    enum class Kind { Font, Directory, Bytes } kind;
    const char* font = nullptr;  // Font: the real font it stands for
    std::vector<char> bytes = {};
};

FixtureFile font(const char* fileName, const char* source) { return {fileName, FixtureFile::Kind::Font, source}; }
FixtureFile directory(const char* fileName) { return {fileName, FixtureFile::Kind::Directory}; }
FixtureFile broken(const char* fileName, std::vector<char> bytes) {
    return {fileName, FixtureFile::Kind::Bytes, nullptr, std::move(bytes)};
}

class WindowsDirectory {
public:
    WindowsDirectory() {
        char pattern[] = "/tmp/corvel-fonts-XXXXXX";
        root_ = mkdtemp(pattern);
        windows_ = root_ + "/WINDOWS";
    }
    ~WindowsDirectory() { fs::remove_all(root_); }

    const std::string& path() const { return windows_; }
    std::string fontPath(const char* fileName) const { return windows_ + "\\fonts\\" + fileName; }

    void add(const FixtureFile& file) {
        const std::string path = fontPath(file.fileName);
        switch (file.kind) {
        case FixtureFile::Kind::Font: fs::create_symlink(file.font, path); break;
        case FixtureFile::Kind::Directory: fs::create_directory(path); break;
        case FixtureFile::Kind::Bytes:
            std::ofstream(path, std::ios::binary).write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
            break;
        }
    }

private:
    std::string root_;
    std::string windows_;
};

// A headless GUI context: fonts can be added and the atlas built without a window.
class GuiContext {
public:
    GuiContext() : context_(ImGui::CreateContext()) {}
    ~GuiContext() { ImGui::DestroyContext(context_); }
    ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

private:
    ImGuiContext* context_;
};

// The names and sizes of the fonts, as added (until the atlas is built) or, once it is built,
// as the fonts themselves carry them.
std::vector<std::string> fontNames(const ImFontAtlas& atlas) {
    std::vector<std::string> names;
    if (!atlas.IsBuilt()) {
        for (const ImFontConfig* config : addedFonts(atlas)) names.emplace_back(config->Name);
        return names;
    }
    for (const ImFont* font : atlas.Fonts) names.emplace_back(font->GetDebugName());
    return names;
}

std::vector<std::uint32_t> sizeBitsOf(const ImFontAtlas& atlas) {
    std::vector<std::uint32_t> bits;
    if (!atlas.IsBuilt()) {
        for (const ImFontConfig* config : addedFonts(atlas)) bits.push_back(std::bit_cast<std::uint32_t>(config->SizePixels));
        return bits;
    }
    for (const ImFont* font : atlas.Fonts) bits.push_back(std::bit_cast<std::uint32_t>(gui_version_seams::fontSize(*font)));
    return bits;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

void expectJapaneseGlyphs(ImFont& font) {
    EXPECT_NE(font_view::glyph(font, u'あ'), nullptr) << font.GetDebugName();
    EXPECT_NE(font_view::glyph(font, u'日'), nullptr) << font.GetDebugName();
}

// ---- The rows, their paths and their sizes

TEST(WindowsFontTable, LooksUpTheFixedPathsInTableOrder) {
    queriedPaths.clear();
    EXPECT_TRUE(findInFontsDirectory(windowsDirectory, statAttributes).empty());
    EXPECT_EQ(queriedPaths, (std::vector<std::string>{"C:\\WINDOWS\\fonts\\meiryob.ttc", "C:\\WINDOWS\\fonts\\meiryo.ttc",
                                                      "C:\\WINDOWS\\fonts\\YuGothM.ttc", "C:\\WINDOWS\\fonts\\msgothic.ttc"}));
}

TEST(WindowsFontTable, PixelSizesAreTheNearestFloats) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pixelSizeOf(14.0)), size14Bits);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pixelSizeOf(11.0)), size11Bits);
}

// Every attribute value names an existing file unless it is the failure value or has the
// directory bit.
TEST(WindowsFontTable, AFileIsAnyAttributesWithoutTheDirectoryBit) {
    static std::uint32_t answer;
    struct Case {
        std::uint32_t attributes;
        bool exists;
    };
    for (const Case& c : {Case{0xFFFFFFFF, false}, Case{0x10, false}, Case{0x11, false}, Case{0x30, false},
                          Case{0x80, true}, Case{0x20, true}, Case{0x01, true}, Case{0x00, true},
                          Case{0xFFFFFFEF, true}}) {
        answer = c.attributes;
        const auto found = findInFontsDirectory("C:\\WINDOWS", [](const std::string&) { return answer; });
        EXPECT_EQ(found.size(), c.exists ? 4u : 0u) << std::hex << c.attributes;
    }
}

// ---- The table over fixture directories: what enters the atlas, and what is said about it

struct DirectoryCase {
    const char* name;
    std::vector<FixtureFile> files;
    std::vector<std::string> fonts;          // names in the atlas before it is built
    std::vector<std::uint32_t> sizeBits;     // their pixel sizes
    std::vector<std::string> skippedFiles;   // files named on standard error, one line each
};

void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

class FontsDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(FontsDirectoryTest, AddsTheUsableRowsInTableOrder) {
    const DirectoryCase& c = GetParam();
    WindowsDirectory windows;
    for (const FixtureFile& file : c.files) windows.add(file);
    GuiContext gui;

    ::testing::internal::CaptureStderr();
    addFonts(gui.atlas(), findInFontsDirectory(windows.path(), statAttributes));
    const std::string warnings = ::testing::internal::GetCapturedStderr();

    // The fonts, their order and sizes; no default font and no atlas built yet
    EXPECT_FALSE(gui.atlas().IsBuilt());
    EXPECT_EQ(addedFonts(gui.atlas()).size(), c.fonts.size());
    EXPECT_EQ(fontNames(gui.atlas()), c.fonts);
    EXPECT_EQ(sizeBitsOf(gui.atlas()), c.sizeBits);
    EXPECT_EQ(ImGui::GetIO().FontDefault, nullptr);

    // One line per skipped file, naming it
    const std::vector<std::string> warningLines = lines(warnings);
    ASSERT_EQ(warningLines.size(), c.skippedFiles.size()) << warnings;
    for (std::size_t i = 0; i < warningLines.size(); ++i)
        EXPECT_EQ(warningLines[i].rfind("font file skipped: " + windows.fontPath(c.skippedFiles[i].c_str()) + " (", 0), 0u)
            << warningLines[i];
    EXPECT_TRUE(warnings.empty() || warnings.back() == '\n');

    // The FreeType builder makes the atlas; the first font draws Japanese, or the built-in one
    // stands alone
    EXPECT_TRUE(font_view::buildsWithOurBuilder(gui.atlas()));
    ASSERT_TRUE(buildFontAtlas(gui.atlas()));
    if (c.fonts.empty()) {
        EXPECT_EQ(fontNames(gui.atlas()), std::vector<std::string>{"ProggyClean.ttf, 13px"});
        return;
    }
    EXPECT_EQ(fontNames(gui.atlas()), c.fonts);
    EXPECT_EQ(sizeBitsOf(gui.atlas()), c.sizeBits);
    for (ImFont* font : gui.atlas().Fonts) expectJapaneseGlyphs(*font);
}

const std::vector<std::string> rows1To4 = {"meiryob.ttc, 19px", "meiryo.ttc, 19px", "YuGothM.ttc, 15px",
                                           "msgothic.ttc, 15px"};
const FixtureFile meiryo = font("meiryo.ttc", notoRegular);
const FixtureFile msgothic = font("msgothic.ttc", ipaGothic);

INSTANTIATE_TEST_SUITE_P(
    Cases, FontsDirectoryTest,
    ::testing::Values(
        DirectoryCase{"allFour",
                      {font("meiryob.ttc", notoBold), meiryo, font("YuGothM.ttc", ipaexGothic), msgothic},
                      rows1To4, {size14Bits, size14Bits, size11Bits, size11Bits}, {}},
        DirectoryCase{"rows2And4", {meiryo, msgothic}, {"meiryo.ttc, 19px", "msgothic.ttc, 15px"},
                      {size14Bits, size11Bits}, {}},
        DirectoryCase{"row4Only", {msgothic}, {"msgothic.ttc, 15px"}, {size11Bits}, {}},
        DirectoryCase{"none", {}, {}, {}, {}},
        DirectoryCase{"otherFilesOnly", {font("meiryo.ttf", notoRegular), font("MSGOTHIC.TTC", ipaGothic)}, {}, {}, {}},
        DirectoryCase{"directoryAtRow1", {directory("meiryob.ttc"), meiryo}, {"meiryo.ttc, 19px"}, {size14Bits}, {}},
        DirectoryCase{"zeroBytesAtRow1", {broken("meiryob.ttc", {}), meiryo}, {"meiryo.ttc, 19px"}, {size14Bits},
                      {"meiryob.ttc"}},
        DirectoryCase{"truncatedCollectionAtRow1", {broken("meiryob.ttc", bytesOf(notoBold, 65536)), meiryo},
                      {"meiryo.ttc, 19px"}, {size14Bits}, {"meiryob.ttc"}},
        DirectoryCase{"truncatedTrueTypeAtRow3", {broken("YuGothM.ttc", bytesOf(ipaexGothic, 4096)), msgothic},
                      {"msgothic.ttc, 15px"}, {size11Bits}, {"YuGothM.ttc"}},
        DirectoryCase{"randomBytesAtRow1", {broken("meiryob.ttc", randomBytes(100000)), meiryo},
                      {"meiryo.ttc, 19px"}, {size14Bits}, {"meiryob.ttc"}},
        DirectoryCase{"collectionWithoutFacesAtRow1", {broken("meiryob.ttc", emptyCollection()), meiryo},
                      {"meiryo.ttc, 19px"}, {size14Bits}, {"meiryob.ttc"}},
        DirectoryCase{"fontWithoutKanaAtRow1", {font("meiryob.ttc", dejaVuSans), meiryo}, {"meiryo.ttc, 19px"},
                      {size14Bits}, {"meiryob.ttc"}},
        DirectoryCase{"everyRowBroken",
                      {broken("meiryob.ttc", {}), broken("meiryo.ttc", randomBytes(512)),
                       broken("YuGothM.ttc", emptyCollection()), font("msgothic.ttc", dejaVuSans)},
                      {}, {}, {"meiryob.ttc", "meiryo.ttc", "YuGothM.ttc", "msgothic.ttc"}}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return std::string(info.param.name); });

// ---- Loading one face of a file

// The face index reaches the atlas: the monospaced Japanese face of the Noto collection has
// half-width Latin letters, its first face does not.
TEST(FontLoading, LoadsTheChosenFaceOfACollection) {
    GuiContext gui;
    addFonts(gui.atlas(), {{{notoRegular, 0}, pixelSizeOf(14.0)}, {{notoRegular, 5}, pixelSizeOf(14.0)}});
    ASSERT_TRUE(buildFontAtlas(gui.atlas()));
    ImFont& proportional = *gui.atlas().Fonts[0];
    ImFont& monospaced = *gui.atlas().Fonts[1];
    expectJapaneseGlyphs(proportional);
    expectJapaneseGlyphs(monospaced);
    EXPECT_EQ(static_cast<int>(addedFonts(gui.atlas())[1]->FontNo), 5);
    auto advance = [](ImFont& font, ImWchar codepoint) { return font_view::glyph(font, codepoint)->AdvanceX; };
    const float fullWidth = advance(monospaced, u'あ');
    EXPECT_EQ(advance(monospaced, u'A'), advance(monospaced, u'W'));
    EXPECT_NEAR(advance(monospaced, u'A') * 2, fullWidth, 1.0f);
    EXPECT_NE(advance(proportional, u'i'), advance(proportional, u'W'));
}

TEST(FontLoading, SkipsAFaceTheFileDoesNotHold) {
    GuiContext gui;
    ::testing::internal::CaptureStderr();
    addFonts(gui.atlas(), {{{notoRegular, 10}, pixelSizeOf(14.0)}, {{ipaGothic, 1}, pixelSizeOf(11.0)},
                           {{ipaGothic, 0}, pixelSizeOf(11.0)}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("font file skipped: ") + notoRegular + " (no face 10 in the file)\n" +
                  "font file skipped: " + ipaGothic + " (no face 1 in the file)\n");
    EXPECT_EQ(fontNames(gui.atlas()), std::vector<std::string>{"ipag.ttf, 15px"});
}

// The file is read where the existence test found it; a file gone since then is skipped.
TEST(FontLoading, SkipsAFileThatCannotBeOpened) {
    GuiContext gui;
    ::testing::internal::CaptureStderr();
    addFonts(gui.atlas(), {{{"/nonexistent/meiryob.ttc", 0}, pixelSizeOf(14.0)}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "font file skipped: /nonexistent/meiryob.ttc (cannot be opened)\n");
    EXPECT_TRUE(gui.atlas().Fonts.empty());
}

}  // namespace
