// corvel_test: Japanese font discovery
// Requires: FreeType; for loadJapaneseFonts, a current GUI context whose font atlas is neither
// locked nor built (before the first frame).
//
// Implemented, in the order start-up runs it:
//  - startJapaneseFonts, first in start-up: the rest of this list up to the check, on a thread
//    of its own while GLFW and the window come up, each font that passes starting to rasterise
//    at once (font_atlas_builder.h); the library's Japanese ranges are made before it starts
//  - the system's table: on Windows every row of japaneseFontTable whose path has file
//    attributes without the directory bit; on Linux the rows of fontconfigFontTable, or the
//    best font for Japanese when none of them is there; then fontconfig let go of
//  - each font file mapped once, the mapping handed to the atlas; FreeType opens the very face
//    the atlas will rasterise and renders "あ" from it, with ink
//  - loadJapaneseFonts: discovery waited for (or run now, where it was not started); in table
//    order, a file that failed is skipped with one line on standard error, the others added as
//    the library adds a font file: Japanese glyph ranges, the face index, and the name
//    "file, 19px", through the font atlas builder (font_atlas_builder.h), which builds the
//    atlas before the first frame
//  - stopJapaneseFonts on every way out (a release stage, and at exit for the window's failure):
//    discovery joined, the fonts no atlas took stopped and let go
//
// Known limits:
//  - the check renders one glyph; a file damaged only further on is found when the atlas is
//    built, which then skips it (font_atlas_builder.h) with its warning after the check's.
//  - a font file truncated while it is mapped ends the process with SIGBUS when its lost pages
//    are read.
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "font_atlas_builder.h"
#include "imgui.h"

namespace {

constexpr float dotsPerInch = 96.0f;
constexpr float pointsPerInch = 72.0f;
constexpr std::uint32_t invalidFileAttributes = 0xFFFFFFFF;
constexpr std::uint32_t fileAttributeDirectory = 0x10;

// The glyph FreeType renders to accept a file.
constexpr char32_t checkedCharacter = U'あ';
constexpr const char* checkedCharacterText = "あ";
// Kana and common kanji the best font for Japanese must cover to stand in for the table.
constexpr std::u32string_view japaneseSample =
    U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン"
    U"日本語文字入力表示選択色設定経過時間一二三人大中小上下年月";

// ---- Finding the fonts

std::string joinWindowsPath(std::string_view directory, std::string_view name, std::string_view file) {
    std::string path(directory);
    path.append("\\").append(name).append("\\").append(file);
    return path;
}

bool isExistingFile(std::uint32_t attributes) {
    return attributes != invalidFileAttributes && (attributes & fileAttributeDirectory) == 0;
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<platform::FontFace> firstRegularFile(const std::vector<platform::FontFace>& faces) {
    for (const platform::FontFace& face : faces) {
        if (isRegularFile(face.path)) return face;
    }
    return std::nullopt;
}

// ---- Reading and checking one file

// The file's bytes, mapped; the atlas takes them over, and its build unmaps them.
class FontData {
public:
    FontData() = default;
    FontData(const FontData&) = delete;
    FontData& operator=(const FontData&) = delete;
    ~FontData() {
        if (bytes_ != nullptr) platform::unmapFile(bytes_, size_);
    }

    // Why the file cannot be read, or empty once it is mapped.
    std::string read(const std::string& path) {
        const platform::MappedFile file = platform::mapFile(path);
        if (file.problem != nullptr) return file.problem;
        bytes_ = file.bytes;
        size_ = file.size;
        if (size_ > INT_MAX) return "cannot be read";
        return {};
    }

    const FT_Byte* bytes() const { return static_cast<const FT_Byte*>(bytes_); }
    int size() const { return static_cast<int>(size_); }
    void* release() { return std::exchange(bytes_, nullptr); }

private:
    void* bytes_ = nullptr;
    std::size_t size_ = 0;
};

std::string missingFaceProblem(FT_Library library, const FontData& data, int faceIndex) {
    FT_Face file = nullptr;
    if (FT_New_Memory_Face(library, data.bytes(), data.size(), -1, &file) != 0) return "not a font";
    const FT_Long faces = file->num_faces;
    FT_Done_Face(file);
    if ((faceIndex & 0xFFFF) < faces) return "not a font";
    return "no face " + std::to_string(faceIndex) + " in the file";
}

std::string renderProblem(FT_Face face, float sizePixels) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return "no Unicode character map";
    if (!FT_IS_SCALABLE(face)) return "not an outline font";
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(sizePixels + 0.5f)) != 0) return "cannot be scaled";
    const FT_UInt glyph = FT_Get_Char_Index(face, checkedCharacter);
    if (glyph == 0) return std::string("no glyph for ") + checkedCharacterText;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return std::string("cannot render ") + checkedCharacterText;
    // FreeType draws a glyph whose outline lies outside the file as an empty one
    if (face->glyph->bitmap.width == 0 || face->glyph->bitmap.rows == 0)
        return std::string("empty glyph for ") + checkedCharacterText;
    return {};
}

// Why FreeType cannot rasterise this face of the file at this size, or empty when it can.
std::string faceProblem(FT_Library library, const FontData& data, int faceIndex, float sizePixels) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data.bytes(), data.size(), faceIndex, &face) != 0)
        return missingFaceProblem(library, data, faceIndex);
    std::string problem = renderProblem(face, sizePixels);
    FT_Done_Face(face);
    return problem;
}

// ---- Adding one font

// The part of the path after its last slash or backslash, as the library names font files.
const char* fileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return path.c_str() + (separator == std::string::npos ? 0 : separator + 1);
}

// A font file of the table, mapped and checked: its bytes, or why it is skipped.
struct CheckedFont {
    FontChoice font;
    std::unique_ptr<FontData> data;  // while nobody else holds the mapping
    void* bytes = nullptr;
    int size = 0;
    std::string problem;
};

// The font work started before the window: discovery and the checks on a thread of their own,
// each font's rasterising then on one of its own (font_atlas_builder.h).
struct FontStart {
    std::thread discovery;
    std::vector<CheckedFont> checked;
    bool checkedAll = false;  // FreeType started, every file checked
    bool started = false;
};
FontStart fontStart;

// The system's table, through its own door, which is then closed: the program looks up no more.
std::vector<FontChoice> discoverJapaneseFonts() {
    const platform::FontLookup lookup = platform::fontLookup();
    std::vector<FontChoice> found = lookup.fileAttributes != nullptr
                                        ? findInFontsDirectory(windowsDirectory, lookup.fileAttributes)
                                        : findThroughFontconfig(lookup);
    if (lookup.finish != nullptr) lookup.finish();
    return found;
}

// Each file read once and checked; false where FreeType cannot start, which checks every file.
bool checkFonts(const std::vector<FontChoice>& fonts, std::vector<CheckedFont>& checked) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    for (const FontChoice& font : fonts) {
        CheckedFont& file = checked.emplace_back(CheckedFont{font, std::make_unique<FontData>(), nullptr, 0, {}});
        file.problem = file.data->read(font.face.path);
        if (file.problem.empty()) file.problem = faceProblem(library, *file.data, font.face.faceIndex, font.sizePixels);
        if (!file.problem.empty()) continue;
        file.bytes = const_cast<FT_Byte*>(file.data->bytes());
        file.size = file.data->size();
    }
    FT_Done_FreeType(library);
    return true;
}

void addToAtlas(ImFontAtlas& atlas, CheckedFont& file) {
    ImFontConfig config;
    config.FontNo = file.font.face.faceIndex;
    std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", fileNameOf(file.font.face.path), file.font.sizePixels);
    if (file.data != nullptr) file.data->release();
    addFontFile(atlas, config, file.bytes, file.size, file.font.sizePixels, atlas.GetGlyphRangesJapanese(),
                file.font.face.path);
}

// The checked files into the atlas in table order, the skipped ones with their line; the
// atlas made ready for our builder. With FreeType missing, the library makes its built-in font
// alone.
void addCheckedFonts(ImFontAtlas& atlas, std::vector<CheckedFont>& checked, bool checkedAll) {
    if (!checkedAll) return;
    prepareFontAtlas(atlas);
    for (CheckedFont& file : checked) {
        if (!file.problem.empty())
            warnFontFileSkipped(file.font.face.path, file.problem);
        else
            addToAtlas(atlas, file);
    }
}

// Discovery and the checks; each font that passes starts rasterising at once, for the atlas's
// default configuration, and its thread holds the file from then on.
void discoverAhead(const ImWchar* japaneseRanges) {
    fontStart.checkedAll = checkFonts(discoverJapaneseFonts(), fontStart.checked);
    if (!fontStart.checkedAll) return;
    for (CheckedFont& file : fontStart.checked) {
        if (!file.problem.empty()) continue;
        startRasterising(file.bytes, file.size, file.font.face.faceIndex, file.font.sizePixels, japaneseRanges);
        file.data->release();
        file.data.reset();
    }
}

}  // namespace

float pixelSizeOf(double pointSize) {
    const float points = static_cast<float>(pointSize);
    return points * dotsPerInch / pointsPerInch;
}

std::vector<FontChoice> findInFontsDirectory(std::string_view windows,
                                             std::uint32_t (*fileAttributes)(const std::string& path)) {
    std::vector<FontChoice> found;
    for (const FontEntry& entry : japaneseFontTable) {
        std::string path = joinWindowsPath(windows, fontsDirectoryName, entry.fileName);
        if (!isExistingFile(fileAttributes(path))) continue;
        found.push_back({{std::move(path), 0}, pixelSizeOf(entry.pointSize)});
    }
    return found;
}

std::vector<FontChoice> findThroughFontconfig(const platform::FontLookup& lookup) {
    std::vector<FontChoice> found;
    for (const FontconfigEntry& entry : fontconfigFontTable) {
        if (auto face = firstRegularFile(lookup.facesOfFamily(entry.family, entry.style)))
            found.push_back({*face, pixelSizeOf(entry.pointSize)});
    }
    if (!found.empty()) return found;

    // None of the table's fonts: the best one for Japanese, when it really is one
    auto face = lookup.bestFaceFor("ja", japaneseSample);
    if (face && isRegularFile(face->path)) found.push_back({*face, pixelSizeOf(fallbackPointSize)});
    return found;
}

void addFonts(ImFontAtlas& atlas, const std::vector<FontChoice>& fonts) {
    std::vector<CheckedFont> checked;
    const bool checkedAll = checkFonts(fonts, checked);
    addCheckedFonts(atlas, checked, checkedAll);
}

void startJapaneseFonts() {
    static const bool stoppedAtExit = std::atexit(stopJapaneseFonts) == 0;
    (void)stoppedAtExit;
    // The library's Japanese ranges are made on first use: here, before any thread reads them
    const ImWchar* japaneseRanges = ImFontAtlas().GetGlyphRangesJapanese();
    fontStart.started = true;
    fontStart.discovery = std::thread(discoverAhead, japaneseRanges);
}

void loadJapaneseFonts() {
    ImGuiIO& io = ImGui::GetIO();

    // What discovery found: waited for where it started ahead, else found and checked now
    if (fontStart.started) {
        fontStart.discovery.join();
        fontStart.started = false;
    } else {
        fontStart.checkedAll = checkFonts(discoverJapaneseFonts(), fontStart.checked);
    }

    // Every usable font into the atlas, in table order
    addCheckedFonts(*io.Fonts, fontStart.checked, fontStart.checkedAll);
    fontStart.checked.clear();
}

void stopJapaneseFonts() {
    if (fontStart.discovery.joinable()) fontStart.discovery.join();
    fontStart.started = false;
    fontStart.checked.clear();
    stopRasterising();
}
