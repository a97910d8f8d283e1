// corvel_test: the font atlas builder
// Rasterises the fonts addFonts (fonts.h) adds, ahead of the build where font discovery starts
// them early; builds the atlas before the first frame, and lets go of what only that build
// needed. One interface over the GUI library's two font systems (font_system.cpp): the static
// atlas of Dear ImGui 1.86 to 1.91, built once into one texture, and the fonts of 1.92, whose
// glyphs go into the atlas's texture when they are first drawn.
#pragma once

#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;
struct ImFontConfig;
typedef unsigned short ImWchar;

// The atlas made ready for the fonts addFontFile adds: on 1.86 to 1.91 its builder set to ours
// (every font rasterised at once, one thread each, with FreeType as the library's FreeType
// builder rasterises it, then packed into a texture as high as its glyphs need), fonts merged
// into others or with builder flags left to the library's FreeType builder.
void prepareFontAtlas(ImFontAtlas& atlas);

// A checked font file, mapped at `bytes`, added to the atlas as the library adds a font file
// from memory with this configuration (name, face) at `sizePixels` with these glyph ranges. The
// file is let go once its glyphs are rasterised; it is never copied.
void addFontFile(ImFontAtlas& atlas, const ImFontConfig& config, void* bytes, int size, float sizePixels,
                 const ImWchar* ranges, const std::string& path);

// The configurations of the atlas's fonts, in the order they were added: until the build the
// fonts as added, then the atlas's own.
std::vector<const ImFontConfig*> addedFonts(const ImFontAtlas& atlas);

// Builds the atlas: the fonts rasterised ahead waited for, the others rasterised now. A font
// that cannot be rasterised whole (a glyph that cannot be loaded or rendered, glyphs too large
// for a texture) leaves the atlas with one warning line; the other fonts keep their order, and
// with none left the library's own font stands in. On 1.86 to 1.91 the texture is left as
// one-byte coverage, the form font_texture.h uploads; on 1.92 each font keeps its glyphs, at its
// size, for its first draw. Runs once, before the first frame; an atlas is built once. False
// where the library's own builder, for fonts left to it, fails.
bool buildFontAtlas(ImFontAtlas& atlas);

// Starts rasterising a font ahead of the build, on a thread of its own: the face `faceIndex` of
// the file mapped at `bytes` at `sizePixels` with these glyph ranges, as the build rasterises a
// font added with the library's default configuration. The thread unmaps the file once done;
// the build of an atlas holding a font with these bytes and this configuration waits for it
// instead of rasterising it again.
void startRasterising(void* bytes, int size, int faceIndex, float sizePixels, const ImWchar* ranges);

// Stops the fonts rasterised ahead that no build took: each thread told to stop and joined.
void stopRasterising();

// The path of the font file whose bytes are mapped at `bytes`, for the build's warning.
void rememberFontFile(const void* bytes, const std::string& path);

// One line on standard error: "font file skipped: PATH (why)".
void warnFontFileSkipped(const std::string& path, const std::string& problem);

// Once the atlas is built and its texture uploaded (font_texture.h), lets go of what only the
// build needed (on 1.86 to 1.91 the atlas's CPU copy of the texture) and hands the freed heap
// back to the system. The fonts, their glyphs and names stay. Does nothing before that, or
// once done; runs outside a frame.
void releaseFontBuildData();

// ---- The fonts in use

// The library's own font (ProggyClean at 13 pixels, or at the configuration's size), named as
// 1.86 names it: "ProggyClean.ttf, 13px".
ImFont* addDefaultFont(ImFontAtlas& atlas, const ImFontConfig* config = nullptr);

// The font the GUI draws with from the next frame on, at its own size (the size it was added
// at), as 1.86 draws the font picked as the default.
void useFont(ImFont* font);
