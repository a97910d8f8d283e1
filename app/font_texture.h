// corvel_test: the font atlas's texture
// The atlas's glyphs uploaded as one byte of coverage a pixel, in place of the four bytes a
// pixel the GUI library's OpenGL 3 renderer backend uploads, and drawn by that backend's own
// shader as the very colours of its RGBA texture. The texture's life follows the library's font
// system (font_system.cpp): made once from the static atlas of 1.86 to 1.91; made, grown and
// updated from the atlas's requests on 1.92, which the backend then finds already honoured.
#pragma once

// Builds the atlas (font_atlas_builder.h) and makes the renderer backend's device objects and
// the font texture. Runs once, before the first frame, with the backend initialised, its
// context current and the atlas's fonts added.
void createFontTexture();

// Deletes the font texture. Runs before the renderer backend's shutdown; does nothing when no
// texture was made.
void destroyFontTexture();

// ---- The one-channel texture itself, for the font system's versions

// How the driver holds the coverage: one byte a pixel, or four (the coverage and three unused
// bytes), which Mesa's software renderer samples on its faster path.
enum class CoverageStorage { oneByte, fourBytes };

// A texture of coverage uploaded as one byte a pixel from `pixels` (rows `width` bytes apart),
// held as `storage` says, sampled as (1, 1, 1, coverage) and filtered as the backend's own.
unsigned int makeCoverageTexture(const unsigned char* pixels, int width, int height, CoverageStorage storage);

// A rectangle of the texture replaced from `pixels`, whose rows are `pitch` bytes apart.
void updateCoverageTexture(unsigned int texture, int x, int y, int width, int height, int pitch,
                           const unsigned char* pixels);

void deleteCoverageTexture(unsigned int texture);
