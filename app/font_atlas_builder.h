// corvel_test: the font atlas builder
// Rasterises the fonts addFonts (fonts.h) adds, ahead of the build where font discovery starts
// them early; builds the atlas the first time the renderer asks for its texture, and lets go
// of what only that build needed once the texture is uploaded.
#pragma once

#include <string>

struct ImFontBuilderIO;
typedef unsigned short ImWchar;

// The atlas builder addFonts installs: every font rasterised at once, one thread each, with
// FreeType as the library's FreeType builder rasterises it, then packed into the atlas's
// texture. A font that cannot be rasterised whole (a glyph that cannot be loaded or rendered,
// glyphs too large for a texture) leaves the atlas with one warning line; the other fonts keep
// their order. The font files are let go once their glyphs are rasterised, so an atlas is built
// once; the texture is left as one-byte coverage, the form font_texture.h uploads. Fonts merged
// into others, or with builder flags, are built by the library's FreeType builder alone.
const ImFontBuilderIO* fontAtlasBuilder();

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

// Once the atlas is built and its texture uploaded (font_texture.h), lets go of the atlas's CPU
// copy of the texture and hands the freed heap back to the system. The fonts, their glyphs and
// names stay. Does nothing before that, or once done; runs outside a frame.
void releaseFontBuildData();
