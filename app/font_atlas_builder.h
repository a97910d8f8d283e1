// corvel_test: the font atlas builder
// Builds the atlas of the fonts addFonts (fonts.h) adds, the first time the renderer asks for
// its texture, and lets go of what only that build needed once the texture is uploaded.
#pragma once

struct ImFontBuilderIO;

// The atlas builder addFonts installs: the library's FreeType builder run on every font at once,
// one thread each, the fonts' textures then packed into the atlas's. The font files are let go
// once their glyphs are rasterised, so an atlas is built once; the texture is left as RGBA
// pixels only, the form the renderer uploads. Fonts merged into others, or with colour glyphs,
// are built by the library's FreeType builder alone.
const ImFontBuilderIO* fontAtlasBuilder();

// Once the renderer has built the atlas and made its texture (its first new frame), lets go of
// the atlas's CPU copy of the texture and hands the freed heap back to the system. The fonts,
// their glyphs and names stay. Does nothing before that, or once done; runs outside a frame.
void releaseFontBuildData();
