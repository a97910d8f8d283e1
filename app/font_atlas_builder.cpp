// corvel_test: the font atlas builder
// Requires: FreeType; the GUI library's internal atlas helpers (imgui_internal.h) and, for
// fonts merged into others or with builder flags, its FreeType builder (imgui_freetype.h);
// fonts added as addFonts adds them (fonts.h), their files mapped.
//
// Implemented, in the order it runs:
//  - startRasterising, from font discovery's thread before the window exists: each font
//    rasterised on a thread of its own, as the library's FreeType builder rasterises a font of
//    the default configuration (the same size request, load and render flags, metrics, glyph
//    ranges and padding), its file unmapped once done
//  - the renderer's first new frame: the fonts rasterised ahead waited for, any other font
//    rasterised then, all at once; a font that cannot be rasterised whole (a glyph FreeType
//    cannot load or render, glyphs too large for a texture) leaves the atlas with one warning
//    line, the others keep their order, and with none left the library's own font stands in
//  - every glyph of every font and the library's own rectangles packed in shelves into one
//    texture (no power-of-two height, no node pool that could run out), the glyphs blitted
//    into its one-byte pixels, each font on a thread of its own, and registered in their fonts
//    as the library registers them; the library's finish (cursor and line pixels, lookup tables)
//  - releaseFontBuildData after the upload: the atlas's CPU texture and the freed heap go back
//  - stopRasterising on the way out: what no build took is told to stop and joined
//
// Known limits:
//  - the atlas can be built once: the font files are gone afterwards. An atlas destroyed
//    before it was built leaves the files not rasterised ahead mapped until the process ends.
//  - a font that fails only at the build is reported then, after the check's warnings.
#include "font_atlas_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui_version_seams.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "platform/platform.h"
#include "scope_exit.h"

namespace {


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

// The glyph loading and rendering of the library's FreeType builder with no builder flags.
constexpr FT_Int32 glyphLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL;
// The texture's limits (the height is the library's FreeType builder's). Shelves of cells,
// tallest first, take at most twice their surface over the width plus the tallest cell: with
// cells at most a quarter as high and a quarter of the texture's surface, they always fit.
constexpr int maximumTextureWidth = 4096;
constexpr int maximumTextureHeight = 32 * 1024;
constexpr int maximumCellHeight = maximumTextureHeight / 4;
constexpr long long maximumSurface = static_cast<long long>(maximumTextureWidth) * maximumTextureHeight / 4;

// The padding around glyphs of an atlas as the library makes it.
int defaultGlyphPadding() { return ImFontAtlas().TexGlyphPadding; }

// 26.6 fixed point to whole pixels, rounded up, as the library's FreeType builder does.
constexpr long ceilPixels(FT_Pos value) { return ((value + 63) & -64) / 64; }

// One glyph of a part: its pixels' place in the part's buffer and in the part's texture.
struct PartGlyph {
    ImWchar codepoint = 0;
    int width = 0, height = 0;
    int offsetX = 0, offsetY = 0;
    float advanceX = 0.0f;
    std::size_t pixels = 0;  // index of its first coverage byte in FontPart::pixels
    int x = 0, y = 0;        // its place in the part
};

// One font of the atlas, rasterised alone: its glyphs' coverage, then their places in a
// rectangle of the atlas's texture. A part that cannot be rasterised whole says why.
struct FontPart {
    ImFontConfig* source = nullptr;  // the font's configuration in the atlas, or its own
    const std::atomic<bool>* stop = nullptr;  // set when what it is rasterised for has gone
    float ascent = 0.0f, descent = 0.0f;
    std::vector<PartGlyph> glyphs;
    std::vector<unsigned char> pixels;
    std::string problem;
};

// A font rasterised ahead of the build, on a thread of its own, from its own configuration.
struct StartedPart {
    const void* bytes = nullptr;  // its file, which the thread lets go of once done
    ImFontConfig config;
    FontPart part;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The font files addFonts mapped, by the address of their bytes, and the fonts rasterised
// ahead of the build, until the build takes them.
struct BuilderState {
    std::vector<std::pair<const void*, std::string>> paths;
    std::list<StartedPart> started;
};
BuilderState builder;

// Fonts merged into another one, or with builder flags, are built the library's own way.
bool buildsAlone(const ImFontAtlas& atlas) {
    if (atlas.FontBuilderFlags != 0) return false;
    return std::none_of(atlas.ConfigData.begin(), atlas.ConfigData.end(), [](const ImFontConfig& config) {
        return config.MergeMode || config.FontBuilderFlags != 0;
    });
}

// The codepoints of the font's glyph ranges, each once, in ascending order.
std::vector<ImWchar> codepointsOf(const ImFontConfig& config, const ImWchar* defaultRanges) {
    const ImWchar* ranges = config.GlyphRanges != nullptr ? config.GlyphRanges : defaultRanges;
    int highest = 0;
    for (const ImWchar* range = ranges; range[0] && range[1]; range += 2) highest = std::max(highest, int{range[1]});
    std::vector<bool> wanted(static_cast<std::size_t>(highest) + 1, false);
    for (const ImWchar* range = ranges; range[0] && range[1]; range += 2)
        for (int codepoint = range[0]; codepoint <= range[1]; ++codepoint) wanted[codepoint] = true;
    std::vector<ImWchar> codepoints;
    for (int codepoint = 0; codepoint <= highest; ++codepoint)
        if (wanted[codepoint]) codepoints.push_back(static_cast<ImWchar>(codepoint));
    return codepoints;
}

std::string hexCodepoint(ImWchar codepoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned int>(codepoint));
    return text;
}

// One glyph loaded and rendered as the library's FreeType builder does; its coverage appended
// to the part's pixels. Why it cannot be, or empty.
std::string rasteriseGlyph(FontPart& part, FT_Face face, FT_UInt index, ImWchar codepoint, const unsigned char* multiply,
                           long long& surface, int padding) {
    if (FT_Load_Glyph(face, index, glyphLoadFlags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return "cannot load glyph " + hexCodepoint(codepoint);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0 || face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return "cannot render glyph " + hexCodepoint(codepoint);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const long long cellWidth = static_cast<long long>(bitmap.width) + padding;
    const long long cellHeight = static_cast<long long>(bitmap.rows) + padding;
    surface += cellWidth * cellHeight;
    if (cellWidth > maximumTextureWidth || cellHeight > maximumCellHeight || surface > maximumSurface)
        return "glyphs too large for the texture";

    PartGlyph glyph;
    glyph.codepoint = codepoint;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.offsetX = face->glyph->bitmap_left;
    glyph.offsetY = -face->glyph->bitmap_top;
    glyph.advanceX = static_cast<float>(ceilPixels(face->glyph->advance.x));
    glyph.pixels = part.pixels.size();
    for (int row = 0; row < glyph.height; ++row) {
        const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        part.pixels.insert(part.pixels.end(), source, source + glyph.width);
    }
    if (multiply != nullptr)
        std::for_each(part.pixels.begin() + static_cast<std::ptrdiff_t>(glyph.pixels), part.pixels.end(),
                      [&](unsigned char& alpha) { alpha = multiply[alpha]; });
    part.glyphs.push_back(glyph);
    return {};
}

// Every glyph of the font's ranges that the face holds, rasterised; the face's metrics at its
// size, as the library's FreeType builder takes them. Why the font cannot be, or empty.
std::string rasteriseFace(FontPart& part, FT_Library library, const ImWchar* defaultRanges, int padding) {
    const ImFontConfig& config = *part.source;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(config.FontData), config.FontDataSize,
                           static_cast<FT_Long>(static_cast<std::uint32_t>(config.FontNo)), &face) != 0)
        return "not a font";
    const ScopeExit closeFace([face] { FT_Done_Face(face); });
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return "no Unicode character map";
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, static_cast<FT_Long>(static_cast<std::uint32_t>(config.SizePixels)) * 64, 0, 0};
    if (FT_Request_Size(face, &request) != 0) return "cannot be scaled";
    part.ascent = static_cast<float>(ceilPixels(face->size->metrics.ascender));
    part.descent = static_cast<float>(ceilPixels(face->size->metrics.descender));

    unsigned char table[256];
    const bool multiplied = config.RasterizerMultiply != 1.0f;
    if (multiplied) ImFontAtlasBuildMultiplyCalcLookupTable(table, config.RasterizerMultiply);
    long long surface = 0;
    for (const ImWchar codepoint : codepointsOf(config, defaultRanges)) {
        if (part.stop != nullptr && part.stop->load(std::memory_order_relaxed)) return "no longer needed";
        const FT_UInt index = FT_Get_Char_Index(face, codepoint);
        if (index == 0) continue;
        std::string problem = rasteriseGlyph(part, face, index, codepoint, multiplied ? table : nullptr, surface, padding);
        if (!problem.empty()) return problem;
    }
    return {};
}

// Once its glyphs are rasterised the font no longer needs its file: a file mapped here is
// unmapped (the library's own font data stays the library's).
void rasterisePart(FontPart& part, const ImWchar* defaultRanges, int padding) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        part.problem = "FreeType cannot start";
    } else {
        part.problem = rasteriseFace(part, library, defaultRanges, padding);
        FT_Done_FreeType(library);
    }
    if (!part.problem.empty()) {
        part.glyphs.clear();
        part.pixels = {};
    }
    ImFontConfig& source = *part.source;
    if (source.FontDataOwnedByAtlas) return;
    platform::unmapFile(source.FontData, static_cast<std::size_t>(source.FontDataSize));
    source.FontData = nullptr;
    source.FontDataSize = 0;
}

// A font rasterised ahead as the build would rasterise this configuration: the same face,
// size, glyph ranges, rasteriser and padding.
bool startedFor(const StartedPart& started, const ImFontConfig& config, int padding) {
    const ImFontConfig& ahead = started.config;
    return ahead.FontNo == config.FontNo && ahead.SizePixels == config.SizePixels &&
           ahead.GlyphRanges == config.GlyphRanges && ahead.RasterizerMultiply == config.RasterizerMultiply &&
           !config.FontDataOwnedByAtlas && padding == defaultGlyphPadding();
}

// The part rasterised ahead from this configuration's file, once its thread is done; the file
// is let go by then. False where none was started for it.
bool takeStartedPart(FontPart& part, int padding) {
    ImFontConfig& config = *part.source;
    const auto started = std::find_if(builder.started.begin(), builder.started.end(),
                                      [&](const StartedPart& ahead) { return ahead.bytes == config.FontData; });
    if (started == builder.started.end()) return false;
    started->thread.join();
    if (startedFor(*started, config, padding)) {
        part = std::move(started->part);
        part.source = &config;
        part.stop = nullptr;
    } else {
        part.problem = "changed after it was added";
    }
    config.FontData = nullptr;
    config.FontDataSize = 0;
    builder.started.erase(started);
    return true;
}

// Each part not rasterised ahead, rasterised on a thread of its own, the first on this one.
void rasteriseParts(std::vector<FontPart*>& parts, const ImWchar* defaultRanges, int padding) {
    if (parts.empty()) return;
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i)
        threads.emplace_back(rasterisePart, std::ref(*parts[i]), defaultRanges, padding);
    rasterisePart(*parts[0], defaultRanges, padding);
    for (std::thread& thread : threads) thread.join();
}

// Each part's file, by the address its bytes are mapped at; its name where no file was mapped.
// The atlas is built once, so the files are forgotten here.
std::vector<std::string> fontFilePaths(const std::vector<FontPart>& parts) {
    std::vector<std::string> paths;
    for (const FontPart& part : parts) {
        auto file = std::find_if(builder.paths.begin(), builder.paths.end(),
                                 [&](const auto& entry) { return entry.first == part.source->FontData; });
        if (file == builder.paths.end()) {
            paths.emplace_back(part.source->Name);
            continue;
        }
        paths.push_back(std::move(file->second));
        builder.paths.erase(file);
    }
    return paths;
}

// Fonts whose glyphs, with those before them, would cover more of the texture than the shelves
// can be sure to hold cannot be rasterised whole either.
void limitTextureSurface(std::vector<FontPart>& parts, int padding) {
    long long surface = 0;
    for (FontPart& part : parts) {
        if (!part.problem.empty()) continue;
        long long own = 0;
        for (const PartGlyph& glyph : part.glyphs) own += static_cast<long long>(glyph.width + padding) * (glyph.height + padding);
        if (surface + own > maximumSurface) {
            part.problem = "glyphs too large for the texture";
            part.glyphs.clear();
            part.pixels = {};
            continue;
        }
        surface += own;
    }
}

// A part that cannot be rasterised whole leaves the atlas, with its font, and says so; the
// other fonts keep their order.
void dropFailedParts(ImFontAtlas& atlas, std::vector<FontPart>& parts, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].problem.empty()) warnFontFileSkipped(paths[i], parts[i].problem);
    for (int i = static_cast<int>(parts.size()) - 1; i >= 0; --i) {
        if (parts[i].problem.empty()) continue;
        ImFont* font = atlas.ConfigData[i].DstFont;
        atlas.Fonts.erase(std::find(atlas.Fonts.begin(), atlas.Fonts.end(), font));
        IM_DELETE(font);
        atlas.ConfigData.erase(atlas.ConfigData.begin() + i);
    }
    std::erase_if(parts, [](const FontPart& part) { return !part.problem.empty(); });
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i].source = &atlas.ConfigData[static_cast<int>(i)];
    // The erase moved the configurations: each font points at its own again (none is merged)
    for (ImFontConfig& config : atlas.ConfigData) config.DstFont->ConfigData = &config;
}

// The library's rule for a texture's width, from the surface of its rectangles.
int textureWidthFor(long long surface) {
    const int side = static_cast<int>(std::sqrt(static_cast<double>(surface))) + 1;
    return side >= 4096 * 0.7f ? 4096 : side >= 2048 * 0.7f ? 2048 : side >= 1024 * 0.7f ? 1024 : 512;
}

// Shelves of cells, tallest first, from the left of a row as wide as `width`; the height the
// shelves take. Each cell is a place's size plus the padding before it.
template <class Cells>
int packShelves(Cells& cells, int width, int padding, auto&& place) {
    std::vector<std::size_t> order(cells.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells[a].height > cells[b].height; });
    int x = 0, y = 0, shelfHeight = 0;
    for (std::size_t index : order) {
        const int cellWidth = cells[index].width + padding, cellHeight = cells[index].height + padding;
        if (x + cellWidth > width) {
            y += shelfHeight;
            x = shelfHeight = 0;
        }
        place(cells[index], x + padding, y + padding);
        x += cellWidth;
        shelfHeight = std::max(shelfHeight, cellHeight);
    }
    return y + shelfHeight;
}

// A place in the atlas's texture: a glyph of a part, or one of the library's own rectangles.
struct Cell {
    int width, height;
    PartGlyph* glyph;
    ImFontAtlasCustomRect* rect;
};

// Every glyph of the parts and the library's own rectangles, in shelves as wide as the library
// would make the texture (and at least as wide as the widest); the texture's height follows.
void packTexture(ImFontAtlas& atlas, std::vector<FontPart>& parts, int padding) {
    std::vector<Cell> cells;
    for (ImFontAtlasCustomRect& rect : atlas.CustomRects) cells.push_back({rect.Width, rect.Height, nullptr, &rect});
    for (FontPart& part : parts)
        for (PartGlyph& glyph : part.glyphs) cells.push_back({glyph.width, glyph.height, &glyph, nullptr});
    long long surface = 0;
    int widest = 0;
    for (const Cell& cell : cells) {
        surface += static_cast<long long>(cell.width + padding) * (cell.height + padding);
        widest = std::max(widest, cell.width + padding);
    }
    atlas.TexWidth = atlas.TexDesiredWidth > 0 ? atlas.TexDesiredWidth
                                               : std::max(textureWidthFor(surface), ImUpperPowerOfTwo(widest));
    const int height = packShelves(cells, atlas.TexWidth, padding, [](Cell& cell, int x, int y) {
        if (cell.glyph != nullptr) {
            cell.glyph->x = x;
            cell.glyph->y = y;
        } else {
            cell.rect->X = static_cast<unsigned short>(x);
            cell.rect->Y = static_cast<unsigned short>(y);
        }
    });
    atlas.TexHeight = (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) ? height + 1 : ImUpperPowerOfTwo(height);
    atlas.TexUvScale = ImVec2(1.0f / atlas.TexWidth, 1.0f / atlas.TexHeight);
}

// The part's glyphs into its font, as the library's FreeType builder registers them.
void registerGlyphs(ImFontAtlas& atlas, const FontPart& part, int padding) {
    ImFontConfig& config = *part.source;
    ImFont& font = *config.DstFont;
    ImFontAtlasBuildSetupFont(&atlas, &font, &config, part.ascent, part.descent);
    const float offsetX = config.GlyphOffset.x;
    const float offsetY = config.GlyphOffset.y + IM_ROUND(font.Ascent);
    for (const PartGlyph& glyph : part.glyphs) {
        if (glyph.width + padding == 0 && glyph.height + padding == 0) continue;
        const float x0 = glyph.offsetX + offsetX, y0 = glyph.offsetY + offsetY;
        font.AddGlyph(&config, glyph.codepoint, x0, y0, x0 + glyph.width, y0 + glyph.height,
                      glyph.x / static_cast<float>(atlas.TexWidth), glyph.y / static_cast<float>(atlas.TexHeight),
                      (glyph.x + glyph.width) / static_cast<float>(atlas.TexWidth),
                      (glyph.y + glyph.height) / static_cast<float>(atlas.TexHeight), glyph.advanceX);
    }
}

// The part's coverage into its glyphs' places of the one-byte texture.
void blitPart(const ImFontAtlas& atlas, const FontPart& part) {
    for (const PartGlyph& glyph : part.glyphs)
        for (int row = 0; row < glyph.height; ++row)
            std::copy_n(part.pixels.data() + glyph.pixels + static_cast<std::size_t>(row) * glyph.width, glyph.width,
                        atlas.TexPixelsAlpha8 + static_cast<std::size_t>(glyph.y + row) * atlas.TexWidth + glyph.x);
}

// Every part blitted at once, a thread each, the first on this one: their places do not meet.
void blitParts(const ImFontAtlas& atlas, const std::vector<FontPart>& parts) {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i) threads.emplace_back(blitPart, std::cref(atlas), std::cref(parts[i]));
    blitPart(atlas, parts[0]);
    for (std::thread& thread : threads) thread.join();
}

bool buildFontAtlas(ImFontAtlas* atlas) {
    if (!buildsAlone(*atlas)) return ImGuiFreeType::GetBuilderForFreeType()->FontBuilder_Build(atlas);

    // Start from an empty texture, as the library's builders do
    atlas->TexID = nullptr;
    atlas->TexWidth = atlas->TexHeight = 0;
    atlas->TexUvScale = atlas->TexUvWhitePixel = ImVec2(0.0f, 0.0f);
    atlas->ClearTexData();

    // Every font rasterised alone, in parallel, each letting go of its file when done: those
    // started ahead are waited for, the others rasterised now
    const int padding = atlas->TexGlyphPadding;
    std::vector<FontPart> parts(static_cast<std::size_t>(atlas->ConfigData.Size));
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i].source = &atlas->ConfigData[static_cast<int>(i)];
    const std::vector<std::string> paths = fontFilePaths(parts);
    {
        const NoCurrentContext threadsAlone;
        std::vector<FontPart*> now;
        for (FontPart& part : parts)
            if (!takeStartedPart(part, padding)) now.push_back(&part);
        rasteriseParts(now, atlas->GetGlyphRangesDefault(), padding);
        limitTextureSurface(parts, padding);
    }

    // A font that cannot be rasterised whole leaves the atlas; with none left, the library's
    // own font stands in, as for an atlas built with no font
    dropFailedParts(*atlas, parts, paths);
    if (parts.empty()) {
        atlas->AddFontDefault();
        return buildFontAtlas(atlas);
    }

    // The glyphs of every font packed into the atlas's texture, and into their fonts
    gui_version_seams::startAtlasBuild(*atlas);
    packTexture(*atlas, parts, padding);
    const std::size_t pixels = static_cast<std::size_t>(atlas->TexWidth) * atlas->TexHeight;
    atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
    std::fill_n(atlas->TexPixelsAlpha8, pixels, static_cast<unsigned char>(0));
    blitParts(*atlas, parts);
    for (const FontPart& part : parts) registerGlyphs(*atlas, part, padding);
    parts.clear();

    // The library's own finish: cursor and line pixels, lookup tables
    ImFontAtlasBuildFinish(atlas);
    platform::returnFreeHeapMemory();
    return true;
}

const ImFontBuilderIO fontAtlasBuilderIO{buildFontAtlas};

}  // namespace

const ImFontBuilderIO* fontAtlasBuilder() { return &fontAtlasBuilderIO; }

void rememberFontFile(const void* bytes, const std::string& path) { builder.paths.emplace_back(bytes, path); }

void startRasterising(void* bytes, int size, int faceIndex, float sizePixels, const ImWchar* ranges) {
    StartedPart& started = builder.started.emplace_back();
    started.bytes = bytes;
    started.config.FontData = bytes;
    started.config.FontDataSize = size;
    started.config.FontDataOwnedByAtlas = false;
    started.config.FontNo = faceIndex;
    started.config.SizePixels = sizePixels;
    started.config.GlyphRanges = ranges;
    started.part.source = &started.config;
    started.part.stop = &started.stop;
    started.thread = std::thread(rasterisePart, std::ref(started.part), ranges, defaultGlyphPadding());
}

void stopRasterising() {
    for (StartedPart& started : builder.started) started.stop = true;
    for (StartedPart& started : builder.started) started.thread.join();
    builder.started.clear();
}

void warnFontFileSkipped(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "font file skipped: %s (%s)\n", path.c_str(), problem.c_str());
}

void releaseFontBuildData() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!atlas.IsBuilt() || (atlas.TexPixelsAlpha8 == nullptr && atlas.TexPixelsRGBA32 == nullptr)) return;
    atlas.ClearTexData();
    platform::returnFreeHeapMemory();
}
