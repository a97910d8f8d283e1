// corvel_test: the fonts' rasteriser
// Requires: FreeType; fonts' configurations as addFonts (fonts.h) makes them, their files mapped.
//
// Implemented, in the order it runs:
//  - startRasterising, from font discovery's thread before the window exists: each font
//    rasterised on a thread of its own, as the library's FreeType builder rasterises a font of
//    the default configuration (the same size request, load and render flags, metrics, glyph
//    ranges and padding), its file unmapped once done
//  - at the build (font_system.cpp): the fonts rasterised ahead waited for, any other font
//    rasterised then, all at once; a font that cannot be rasterised whole (a glyph FreeType
//    cannot load or render, glyphs too large for a texture) is marked with why, for its warning
//  - stopRasterising on the way out: what no build took is told to stop and joined
//
// Known limits:
//  - a font's file is gone once it is rasterised: its glyphs can be rasterised once, at the
//    size of its configuration.
#include "font_rasteriser.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <thread>
#include <utility>

#include "font_atlas_builder.h"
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

// 26.6 fixed point to whole pixels, rounded up, as the library's FreeType builder does.
constexpr long ceilPixels(FT_Pos value) { return ((value + 63) & -64) / 64; }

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
struct RasteriserState {
    std::vector<std::pair<const void*, std::string>> paths;
    std::list<StartedPart> started;
};
RasteriserState rasteriser;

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

// The brightening of RasterizerMultiply, as the library's builders of 1.86 make its table.
void multiplyTable(unsigned char table[256], float factor) {
    for (unsigned int value = 0; value < 256; ++value) {
        const unsigned int multiplied = static_cast<unsigned int>(static_cast<float>(value) * factor);
        table[value] = static_cast<unsigned char>(multiplied > 255 ? 255 : multiplied);
    }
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
    if (multiplied) multiplyTable(table, config.RasterizerMultiply);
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

}  // namespace

int defaultGlyphPadding() { return ImFontAtlas().TexGlyphPadding; }

const PartGlyph* findPartGlyph(const FontPart& part, ImWchar codepoint) {
    const auto glyph = std::lower_bound(part.glyphs.begin(), part.glyphs.end(), codepoint,
                                        [](const PartGlyph& a, ImWchar c) { return a.codepoint < c; });
    return glyph != part.glyphs.end() && glyph->codepoint == codepoint ? &*glyph : nullptr;
}

bool takeStartedPart(FontPart& part, int padding) {
    ImFontConfig& config = *part.source;
    const auto started = std::find_if(rasteriser.started.begin(), rasteriser.started.end(),
                                      [&](const StartedPart& ahead) { return ahead.bytes == config.FontData; });
    if (started == rasteriser.started.end()) return false;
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
    rasteriser.started.erase(started);
    return true;
}

void rasteriseParts(const std::vector<FontPart*>& parts, const ImWchar* defaultRanges, int padding) {
    if (parts.empty()) return;
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i)
        threads.emplace_back(rasterisePart, std::ref(*parts[i]), defaultRanges, padding);
    rasterisePart(*parts[0], defaultRanges, padding);
    for (std::thread& thread : threads) thread.join();
}

void rasteriseAll(std::vector<FontPart>& parts, const ImWchar* defaultRanges, int padding) {
    const NoCurrentContext threadsAlone;
    std::vector<FontPart*> now;
    for (FontPart& part : parts)
        if (!takeStartedPart(part, padding)) now.push_back(&part);
    rasteriseParts(now, defaultRanges, padding);
    limitTextureSurface(parts, padding);
}

std::vector<std::string> fontFilePaths(const std::vector<FontPart>& parts) {
    std::vector<std::string> paths;
    for (const FontPart& part : parts) {
        auto file = std::find_if(rasteriser.paths.begin(), rasteriser.paths.end(),
                                 [&](const auto& entry) { return entry.first == part.source->FontData; });
        if (file == rasteriser.paths.end()) {
            paths.emplace_back(part.source->Name);
            continue;
        }
        paths.push_back(std::move(file->second));
        rasteriser.paths.erase(file);
    }
    return paths;
}

void warnFailedParts(const std::vector<FontPart>& parts, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].problem.empty()) warnFontFileSkipped(paths[i], parts[i].problem);
}

void rememberFontFile(const void* bytes, const std::string& path) { rasteriser.paths.emplace_back(bytes, path); }

void startRasterising(void* bytes, int size, int faceIndex, float sizePixels, const ImWchar* ranges) {
    StartedPart& started = rasteriser.started.emplace_back();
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
    for (StartedPart& started : rasteriser.started) started.stop = true;
    for (StartedPart& started : rasteriser.started) started.thread.join();
    rasteriser.started.clear();
}

void warnFontFileSkipped(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "font file skipped: %s (%s)\n", path.c_str(), problem.c_str());
}
