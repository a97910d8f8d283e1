// corvel_test: the font atlas builder
// Requires: the GUI library's FreeType builder (imgui_freetype.h) and its internal atlas helpers
// (imgui_internal.h); fonts added as addFonts adds them (fonts.h), their files mapped.
//
// Implemented, in the order the renderer's first new frame runs it:
//  - each font built alone by the library's FreeType builder, all at once on threads of their
//    own, each font file unmapped as soon as its glyphs are rasterised
//  - the fonts' textures packed as rectangles of the atlas's texture (no power-of-two height),
//    their glyphs moved there unchanged
//  - the library's finish (cursor and line pixels, lookup tables); the texture left as RGBA only
//  - releaseFontBuildData after the upload: the atlas's CPU texture and the freed heap go back
//
// Known limits:
//  - the atlas can be built once: the font files are gone afterwards. An atlas destroyed
//    before it was built leaves its files mapped until the process ends.
#include "font_atlas_builder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "platform/platform.h"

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

void releaseFontBuildData() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!atlas.IsBuilt() || atlas.TexPixelsRGBA32 == nullptr) return;
    atlas.ClearTexData();
    platform::returnFreeHeapMemory();
}
