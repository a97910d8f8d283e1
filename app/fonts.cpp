// corvel_test: Japanese font discovery
// Requires: a current GUI context whose font atlas is neither locked nor built (before the
// first frame); FreeType; the GUI library's FreeType builder (imgui_freetype.h).
//
// Implemented, in the order loadJapaneseFonts runs it:
//  - the system's table: on Windows every row of japaneseFontTable whose path has file
//    attributes without the directory bit; on Linux the rows of fontconfigFontTable, or the
//    best font for Japanese when none of them is there
//  - each font file mapped once, the mapping handed to the atlas; FreeType opens the very face
//    the atlas will rasterise and renders "あ" from it; a file that fails is skipped with one
//    line on standard error and the next row follows
//  - the font added as the library adds a font file: Japanese glyph ranges, the face index,
//    and the name "file, 19px"; the atlas's builder set to fontAtlasBuilder()
//  - the atlas builder, run by the renderer's first new frame: each font built alone by the
//    library's FreeType builder, all at once on threads of their own, each font file unmapped
//    as soon as its glyphs are rasterised; the fonts' textures packed as rectangles of the
//    atlas's texture (no power-of-two height), their glyphs moved there unchanged; the
//    library's finish (cursor and line pixels, lookup tables); the texture left as RGBA only
//  - releaseFontBuildData after the upload: the atlas's CPU texture and the freed heap go back
//
// Known limits:
//  - the check renders one glyph; a file damaged only further on loses the glyphs FreeType
//    cannot load when the atlas is built, without a message.
//  - the atlas can be built once: the font files are gone afterwards. An atlas destroyed
//    before it was built leaves its files mapped until the process ends.
//  - a font file truncated while it is mapped ends the process with SIGBUS when its lost pages
//    are read.
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <utility>

#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"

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

void warnSkipped(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "font file skipped: %s (%s)\n", path.c_str(), problem.c_str());
}

// ---- Adding one font

// The part of the path after its last slash or backslash, as the library names font files.
const char* fileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return path.c_str() + (separator == std::string::npos ? 0 : separator + 1);
}

void addToAtlas(ImFontAtlas& atlas, const FontChoice& font, FontData& data) {
    ImFontConfig config;
    config.FontNo = font.face.faceIndex;
    std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", fileNameOf(font.face.path), font.sizePixels);
    const ImWchar* ranges = atlas.GetGlyphRangesJapanese();
    const int size = data.size();
    atlas.AddFontFromMemoryTTF(data.release(), size, font.sizePixels, &config, ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;  // mapped: unmapped by the build, never freed
}

// ---- Building the atlas

// The GUI context counts allocations in a plain integer; the threads that build fonts run while
// no context is current, so they leave it alone.
class NoCurrentContext {
public:
    NoCurrentContext() { ImGui::SetCurrentContext(nullptr); }
    ~NoCurrentContext() { ImGui::SetCurrentContext(saved_); }
    NoCurrentContext(const NoCurrentContext&) = delete;
    NoCurrentContext& operator=(const NoCurrentContext&) = delete;

private:
    ImGuiContext* saved_ = ImGui::GetCurrentContext();
};

// One font of the atlas, built alone by the library's FreeType builder in an atlas of its own;
// its texture then becomes one rectangle of the atlas's texture.
struct FontPart {
    ImFontConfig* source = nullptr;  // the font's configuration in the atlas
    ImFontAtlas atlas;
    int rectId = -1;
    int width = 0;  // the part of its texture in use
    int height = 0;
};

// Fonts merged into another one, or with colour glyphs, are built the library's own way.
bool buildsAlone(const ImFontAtlas& atlas) {
    const unsigned int colour = ImGuiFreeTypeBuilderFlags_LoadColor;
    if (atlas.FontBuilderFlags & colour) return false;
    return std::none_of(atlas.ConfigData.begin(), atlas.ConfigData.end(), [&](const ImFontConfig& config) {
        return config.MergeMode || (config.FontBuilderFlags & colour) != 0;
    });
}

// The font's bytes stay the atlas's: the part neither copies nor frees them.
void addToPart(FontPart& part, const ImFontAtlas& atlas, ImFontConfig& source) {
    part.source = &source;
    part.atlas.Flags = atlas.Flags | ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
    part.atlas.TexDesiredWidth = atlas.TexDesiredWidth;
    part.atlas.TexGlyphPadding = atlas.TexGlyphPadding;
    part.atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    part.atlas.FontBuilderFlags = atlas.FontBuilderFlags;
    ImFontConfig config = source;
    config.FontDataOwnedByAtlas = true;
    config.DstFont = nullptr;
    part.atlas.AddFont(&config);
}

// Once its glyphs are rasterised the font no longer needs its file: a file mapped here is
// unmapped (the library's own font data stays the library's).
void buildPart(FontPart& part, char& built) {
    built = part.atlas.Build();
    part.atlas.ConfigData[0].FontData = nullptr;
    part.atlas.ConfigData[0].FontDataSize = 0;
    ImFontConfig& source = *part.source;
    if (source.FontDataOwnedByAtlas) return;
    platform::unmapFile(source.FontData, static_cast<std::size_t>(source.FontDataSize));
    source.FontData = nullptr;
    source.FontDataSize = 0;
}

// The extent of the part's glyphs and rectangles in its texture.
void measurePart(FontPart& part) {
    const ImFontAtlas& atlas = part.atlas;
    for (const ImFontGlyph& glyph : atlas.Fonts[0]->Glyphs) {
        part.width = std::max(part.width, static_cast<int>(std::lround(glyph.U1 * atlas.TexWidth)));
        part.height = std::max(part.height, static_cast<int>(std::lround(glyph.V1 * atlas.TexHeight)));
    }
    for (const ImFontAtlasCustomRect& rect : atlas.CustomRects) {
        part.width = std::max(part.width, rect.X + rect.Width);
        part.height = std::max(part.height, rect.Y + rect.Height);
    }
}

// Each part built on a thread of its own, the first on this one.
bool buildParts(std::vector<FontPart>& parts) {
    std::vector<char> built(parts.size(), false);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i) threads.emplace_back(buildPart, std::ref(parts[i]), std::ref(built[i]));
    buildPart(parts[0], built[0]);
    for (std::thread& thread : threads) thread.join();
    return std::all_of(built.begin(), built.end(), [](char ok) { return ok != 0; });
}

// The library's rule for an atlas's texture width, from the surface of its rectangles.
int textureWidthFor(const ImFontAtlas& atlas) {
    if (atlas.TexDesiredWidth > 0) return atlas.TexDesiredWidth;
    long long surface = 0;
    for (const ImFontAtlasCustomRect& rect : atlas.CustomRects) surface += static_cast<long long>(rect.Width) * rect.Height;
    const int side = static_cast<int>(std::sqrt(static_cast<double>(surface))) + 1;
    return side >= 4096 * 0.7f ? 4096 : side >= 2048 * 0.7f ? 2048 : side >= 1024 * 0.7f ? 1024 : 512;
}

// Shelves of rectangles, tallest first, as wide as the texture; the texture's height follows.
void packRects(ImFontAtlas& atlas) {
    atlas.TexWidth = textureWidthFor(atlas);
    std::vector<int> order(static_cast<std::size_t>(atlas.CustomRects.Size));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return atlas.CustomRects[a].Height > atlas.CustomRects[b].Height; });
    int x = 0, y = 0, shelfHeight = 0;
    for (int index : order) {
        ImFontAtlasCustomRect& rect = atlas.CustomRects[index];
        if (x + rect.Width > atlas.TexWidth) {
            y += shelfHeight;
            x = shelfHeight = 0;
        }
        rect.X = static_cast<unsigned short>(x);
        rect.Y = static_cast<unsigned short>(y);
        x += rect.Width;
        shelfHeight = std::max(shelfHeight, static_cast<int>(rect.Height));
    }
    const int height = y + shelfHeight;
    atlas.TexHeight = (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) ? height + 1 : ImUpperPowerOfTwo(height);
    atlas.TexUvScale = ImVec2(1.0f / atlas.TexWidth, 1.0f / atlas.TexHeight);
}

// The part's pixels into its rectangle, its glyphs into the atlas's font with their places there.
void copyPart(ImFontAtlas& atlas, const FontPart& part) {
    const ImFontAtlas& source = part.atlas;
    const ImFontAtlasCustomRect& rect = *atlas.GetCustomRectByIndex(part.rectId);
    for (int row = 0; row < part.height; ++row)
        std::copy_n(source.TexPixelsAlpha8 + static_cast<std::size_t>(row) * source.TexWidth, part.width,
                    atlas.TexPixelsAlpha8 + static_cast<std::size_t>(rect.Y + row) * atlas.TexWidth + rect.X);

    const ImFont& from = *source.Fonts[0];
    ImFont& to = *part.source->DstFont;
    ImFontAtlasBuildSetupFont(&atlas, &to, part.source, from.Ascent, from.Descent);
    const auto u = [&](float sourceU) { return (sourceU * source.TexWidth + rect.X) / atlas.TexWidth; };
    const auto v = [&](float sourceV) { return (sourceV * source.TexHeight + rect.Y) / atlas.TexHeight; };
    for (const ImFontGlyph& glyph : from.Glyphs)
        to.AddGlyph(nullptr, static_cast<ImWchar>(glyph.Codepoint), glyph.X0, glyph.Y0, glyph.X1, glyph.Y1,
                    u(glyph.U0), v(glyph.V0), u(glyph.U1), v(glyph.V1), glyph.AdvanceX);
}

// The renderer asks for RGBA pixels: made here as the library makes them (white, the coverage as
// alpha), so that the one-byte copy is gone before the upload.
void convertToRGBA32(ImFontAtlas& atlas) {
    const std::size_t count = static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight;
    atlas.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(count * 4));
    std::transform(atlas.TexPixelsAlpha8, atlas.TexPixelsAlpha8 + count, atlas.TexPixelsRGBA32,
                   [](unsigned char alpha) { return IM_COL32(255, 255, 255, alpha); });
    IM_FREE(atlas.TexPixelsAlpha8);
    atlas.TexPixelsAlpha8 = nullptr;
}

bool buildFontAtlas(ImFontAtlas* atlas) {
    if (!buildsAlone(*atlas)) return ImGuiFreeType::GetBuilderForFreeType()->FontBuilder_Build(atlas);

    // Start from an empty texture, as the library's builders do
    atlas->TexID = nullptr;
    atlas->TexWidth = atlas->TexHeight = 0;
    atlas->TexUvScale = atlas->TexUvWhitePixel = ImVec2(0.0f, 0.0f);
    atlas->ClearTexData();
    ImFontAtlasBuildInit(atlas);

    // Every font rasterised alone, in parallel, each letting go of its file when done
    std::vector<FontPart> parts(static_cast<std::size_t>(atlas->ConfigData.Size));
    bool built = false;
    {
        const NoCurrentContext threadsAlone;
        for (std::size_t i = 0; i < parts.size(); ++i) addToPart(parts[i], *atlas, atlas->ConfigData[static_cast<int>(i)]);
        built = buildParts(parts);
    }
    const auto dropParts = [&parts] {
        const NoCurrentContext partsAlone;
        parts.clear();
    };
    if (!built) {
        dropParts();
        return false;
    }

    // The parts' textures packed into the atlas's, their glyphs into its fonts
    for (FontPart& part : parts) {
        measurePart(part);
        part.rectId = atlas->AddCustomRectRegular(part.width, part.height);
    }
    packRects(*atlas);
    const std::size_t pixels = static_cast<std::size_t>(atlas->TexWidth) * atlas->TexHeight;
    atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
    std::fill_n(atlas->TexPixelsAlpha8, pixels, 0);
    for (const FontPart& part : parts) copyPart(*atlas, part);
    dropParts();

    // The library's own finish: cursor and line pixels, lookup tables; then the renderer's format
    ImFontAtlasBuildFinish(atlas);
    convertToRGBA32(*atlas);
    platform::returnFreeHeapMemory();
    return true;
}

const ImFontBuilderIO fontAtlasBuilderIO{buildFontAtlas};

}  // namespace

const ImFontBuilderIO* fontAtlasBuilder() { return &fontAtlasBuilderIO; }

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
    // FreeType checks every file and rasterises the atlas; without it the library's own builder
    // makes its built-in font alone
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return;
    atlas.FontBuilderIO = fontAtlasBuilder();
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    // Each file: read once, checked, and the same bytes handed to the atlas
    for (const FontChoice& font : fonts) {
        FontData data;
        std::string problem = data.read(font.face.path);
        if (problem.empty()) problem = faceProblem(library, data, font.face.faceIndex, font.sizePixels);
        if (!problem.empty()) {
            warnSkipped(font.face.path, problem);
            continue;
        }
        addToAtlas(atlas, font, data);
    }
    FT_Done_FreeType(library);
}

void loadJapaneseFonts() {
    ImGuiIO& io = ImGui::GetIO();

    // The system's table, through its own door
    const platform::FontLookup lookup = platform::fontLookup();
    const std::vector<FontChoice> fonts = lookup.fileAttributes != nullptr
                                              ? findInFontsDirectory(windowsDirectory, lookup.fileAttributes)
                                              : findThroughFontconfig(lookup);

    // Every usable font into the atlas, in table order
    addFonts(*io.Fonts, fonts);
}

void releaseFontBuildData() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!atlas.IsBuilt() || atlas.TexPixelsRGBA32 == nullptr) return;
    atlas.ClearTexData();
    platform::returnFreeHeapMemory();
}
