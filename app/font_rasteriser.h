// corvel_test: the fonts' rasteriser
// Rasterises every glyph of a font's glyph ranges with FreeType, as the library's FreeType
// builder rasterises a font of the default configuration, on threads of their own: ahead of the
// build where font discovery starts them (font_atlas_builder.h), else at the build. What both
// versions of the font system (font_system.cpp) make their fonts from.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "imgui.h"

// One glyph of a part: its pixels' place in the part's buffer and in the atlas's texture.
struct PartGlyph {
    ImWchar codepoint = 0;
    int width = 0, height = 0;
    int offsetX = 0, offsetY = 0;
    float advanceX = 0.0f;
    std::size_t pixels = 0;  // index of its first coverage byte in FontPart::pixels
    int x = 0, y = 0;        // its place in the texture, where the texture is packed at once
};

// One font, rasterised alone: its metrics and its glyphs' coverage, in ascending codepoint
// order. A part that cannot be rasterised whole says why, and holds no glyph.
struct FontPart {
    ImFontConfig* source = nullptr;           // the font's configuration, with its file's bytes
    const std::atomic<bool>* stop = nullptr;  // set when what it is rasterised for has gone
    float ascent = 0.0f, descent = 0.0f;
    std::vector<PartGlyph> glyphs;
    std::vector<unsigned char> pixels;
    std::string problem;
};

// The padding around glyphs of an atlas as the library makes it.
int defaultGlyphPadding();

// The part's glyph for this codepoint, or null where the font has none in its ranges.
const PartGlyph* findPartGlyph(const FontPart& part, ImWchar codepoint);

// The part that startRasterising began for its configuration's file, once its thread is done;
// false where none was started for it. The file is let go by then, and the configuration's
// bytes forgotten.
bool takeStartedPart(FontPart& part, int padding);

// Each part rasterised on a thread of its own, the first on this one, each letting go of its
// file (a file the library does not own) once done.
void rasteriseParts(const std::vector<FontPart*>& parts, const ImWchar* defaultRanges, int padding);

// Every part: the ones started ahead waited for, the others rasterised now, in parallel; then
// those whose glyphs, with those before them, would cover more of a texture than it can hold
// marked as too large. Runs with no current GUI context on the threads.
void rasteriseAll(std::vector<FontPart>& parts, const ImWchar* defaultRanges, int padding);

// The path of each part's file, by the address its bytes are mapped at (rememberFontFile), its
// name where no file was mapped; the files are forgotten then.
std::vector<std::string> fontFilePaths(const std::vector<FontPart>& parts);

// Each part that cannot be rasterised whole says so, in order.
void warnFailedParts(const std::vector<FontPart>& parts, const std::vector<std::string>& paths);
