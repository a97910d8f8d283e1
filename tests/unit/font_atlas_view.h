// What the font tests read of a built atlas, the same on either of the library's font systems:
// Dear ImGui 1.86 to 1.91, whose fonts hold every glyph once the atlas is built, in one texture;
// and 1.92, whose fonts hold a glyph once it is first asked for, at the size asked, in the
// atlas's current texture. The one place the tests meet the library's version.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "font_atlas_builder.h"
#include "fonts.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"

namespace font_view {

#if IMGUI_VERSION_NUM >= 19200
// The glyph the font draws for a codepoint at its own size (loaded now if it was not), or null.
inline const ImFontGlyph* glyph(ImFont& font, ImWchar codepoint) {
    return font.GetFontBaked(font.LegacySize)->FindGlyphNoFallback(codepoint);
}
// The same, at a size the font was baked at in pixels (the library's own fonts).
inline const ImFontGlyph* glyphAt(ImFont& font, float size, ImWchar codepoint) {
    return font.GetFontBaked(size)->FindGlyphNoFallback(codepoint);
}
inline float ascent(ImFont& font, float size) { return font.GetFontBaked(size)->Ascent; }
inline float descent(ImFont& font, float size) { return font.GetFontBaked(size)->Descent; }
inline ImWchar fallbackChar(const ImFont& font) { return font.FallbackChar; }
// The size of the glyphs the font draws with at this size.
inline float glyphSizeAt(ImFont& font, float size) { return font.GetFontBaked(size)->Size; }

// The atlas's current texture as one byte of coverage a pixel, its width and height.
struct Coverage {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
};
inline Coverage coverage(const ImFontAtlas& atlas) {
    const ImTextureData& texture = *atlas.TexData;
    Coverage result{std::vector<unsigned char>(static_cast<std::size_t>(texture.Width) * texture.Height), texture.Width,
                    texture.Height};
    for (std::size_t i = 0; i < result.pixels.size(); ++i)
        result.pixels[i] = texture.Format == ImTextureFormat_Alpha8 ? texture.Pixels[i] : texture.Pixels[4 * i + 3];
    return result;
}
// Whether the build lets go of the CPU copy of the texture: 1.92 keeps it, for the glyphs it
// adds while the program runs.
inline constexpr bool releasesTextureCopy = false;
inline bool holdsTextureCopy(const ImFontAtlas& atlas) { return atlas.TexData != nullptr && atlas.TexData->Pixels != nullptr; }

// Whether the atlas's fonts are built by ours (prepareFontAtlas): on 1.92 every font addFontFile
// adds is kept for our build, whatever the atlas.
inline bool buildsWithOurBuilder(const ImFontAtlas&) { return true; }

// The font pushed at its own size, as 1.86 pushes a font.
inline void pushFont(ImFont* font) { ImGui::PushFont(font, font->LegacySize); }

// For the renderer backend's own texture: before the fonts are added, the atlas's texture made
// in the backend's RGBA format; once they are, the atlas built, for the backend's first frame.
inline void prepareForBackendTexture(ImFontAtlas& atlas) {
    atlas.TexDesiredFormat = ImTextureFormat_RGBA32;
    ImFontAtlasBuildInit(&atlas);
}
inline void buildForBackendTexture(ImFontAtlas& atlas) { buildFontAtlas(atlas); }

// The fonts added and built by the library's FreeType loader, as the library documents it.
inline void buildWithLibrarysFreeType(ImFontAtlas& atlas, const std::vector<FontChoice>& fonts) {
    atlas.SetFontLoader(ImGuiFreeType::GetFontLoader());
    for (const FontChoice& font : fonts) {
        ImFontConfig config;
        config.FontNo = static_cast<ImU32>(font.face.faceIndex);
        const std::string& path = font.face.path;
        std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", path.substr(path.rfind('/') + 1).c_str(), font.sizePixels);
        atlas.AddFontFromFileTTF(font.face.path.c_str(), font.sizePixels, &config, atlas.GetGlyphRangesJapanese());
    }
}
// The size in pixels our glyphs of the font are rasterised at, as 1.86's FreeType builder
// rasterises them: the library's own loader gives the same glyphs at that size.
inline float rasterSize(const ImFont& font) { return std::trunc(font.LegacySize); }
// The pixels of the library's own rectangles (the white pixel, cursors, lines): on 1.92 the
// library packs and draws them itself.
inline std::vector<std::vector<unsigned char>> ownRectangles(const ImFontAtlas&) { return {}; }
#else
inline const ImFontGlyph* glyph(ImFont& font, ImWchar codepoint) { return font.FindGlyphNoFallback(codepoint); }
inline const ImFontGlyph* glyphAt(ImFont& font, float, ImWchar codepoint) { return font.FindGlyphNoFallback(codepoint); }
inline float ascent(const ImFont& font, float) { return font.Ascent; }
inline float descent(const ImFont& font, float) { return font.Descent; }
inline ImWchar fallbackChar(const ImFont& font) { return font.FallbackChar; }
inline float glyphSizeAt(const ImFont& font, float) { return font.FontSize; }

struct Coverage {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
};
inline Coverage coverage(const ImFontAtlas& atlas) {
    const std::size_t size = static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight;
    return {std::vector<unsigned char>(atlas.TexPixelsAlpha8, atlas.TexPixelsAlpha8 + size), atlas.TexWidth,
            atlas.TexHeight};
}
inline constexpr bool releasesTextureCopy = true;
inline bool holdsTextureCopy(const ImFontAtlas& atlas) {
    return atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr;
}

inline void pushFont(ImFont* font) { ImGui::PushFont(font); }

// The backend's first new frame builds the atlas through our builder, and uploads it as RGBA.
inline void prepareForBackendTexture(ImFontAtlas&) {}
inline void buildForBackendTexture(ImFontAtlas&) {}

inline bool buildsWithOurBuilder(const ImFontAtlas& atlas) {
    ImFontAtlas prepared;
    prepareFontAtlas(prepared);
    return atlas.FontBuilderIO == prepared.FontBuilderIO;
}

inline void buildWithLibrarysFreeType(ImFontAtlas& atlas, const std::vector<FontChoice>& fonts) {
    addFonts(atlas, fonts);
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.Build();
}
inline float rasterSize(const ImFont& font) { return font.FontSize; }
// The rows of the library's own rectangles (cursors and the white pixel, anti-aliased lines),
// wherever the builder packed them.
inline std::vector<std::vector<unsigned char>> ownRectangles(ImFontAtlas& atlas) {
    std::vector<std::vector<unsigned char>> rows;
    for (const int id : {atlas.PackIdMouseCursors, atlas.PackIdLines}) {
        const ImFontAtlasCustomRect& rect = *atlas.GetCustomRectByIndex(id);
        for (int row = 0; row < rect.Height; ++row) {
            const unsigned char* pixels = atlas.TexPixelsAlpha8 + (rect.Y + row) * atlas.TexWidth + rect.X;
            rows.emplace_back(pixels, pixels + rect.Width);
        }
    }
    return rows;
}
#endif

// A glyph's coverage, read through its texture coordinates.
inline std::vector<unsigned char> pixelsOf(const ImFontGlyph& glyph, const Coverage& texture) {
    const int x0 = static_cast<int>(std::lround(glyph.U0 * texture.width));
    const int y0 = static_cast<int>(std::lround(glyph.V0 * texture.height));
    const int x1 = static_cast<int>(std::lround(glyph.U1 * texture.width));
    const int y1 = static_cast<int>(std::lround(glyph.V1 * texture.height));
    std::vector<unsigned char> pixels;
    for (int y = y0; y < y1; ++y) {
        const unsigned char* row = texture.pixels.data() + static_cast<std::size_t>(y) * texture.width;
        pixels.insert(pixels.end(), row + x0, row + x1);
    }
    return pixels;
}

// The codepoints of glyph ranges, in ascending order.
inline std::vector<ImWchar> codepointsOf(const ImWchar* ranges) {
    std::vector<bool> wanted(0x10000, false);
    for (const ImWchar* range = ranges; range[0] && range[1]; range += 2)
        for (int c = range[0]; c <= range[1]; ++c) wanted[static_cast<std::size_t>(c)] = true;
    std::vector<ImWchar> codepoints;
    for (int c = 0; c < 0x10000; ++c)
        if (wanted[static_cast<std::size_t>(c)]) codepoints.push_back(static_cast<ImWchar>(c));
    return codepoints;
}

}  // namespace font_view
