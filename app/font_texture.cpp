// corvel_test: the font atlas's one-channel texture
// Requires: OpenGL 3.3 (texture swizzles), the entry points of glInit (graphics_kit.h).
//
// Implemented: the texture uploaded as one byte a pixel whose swizzle (1, 1, 1, red) samples as
// the RGBA texture the renderer backend would make from the same coverage, (255, 255, 255,
// alpha), held by the driver as one byte a pixel or as four (red, 0, 0, 1); its updates and its
// deletion. createFontTexture and destroyFontTexture, which decide when, are
// the font system's (font_system.cpp).
//
// Known limits:
//  - an atlas of coloured glyphs (the FreeType builder's colour flag, which this program never
//    sets) has no one-byte form and is drawn blank.
//  - Mesa's software renderer (llvmpipe) samples a one-channel texture on a slower path than an
//    RGBA one: with both windows drawn, about 30% more instructions a frame in one thread. Held
//    as four bytes a pixel (internal format GL_RGBA8, filled from the same one-byte upload) it
//    keeps its speed, at the cost of the driver's four-byte copy.
#include "font_texture.h"

#include "graphics_kit.h"

namespace {

constexpr unsigned int GL_TEXTURE_2D_VALUE = 0x0DE1;
constexpr unsigned int GL_TEXTURE_MAG_FILTER_VALUE = 0x2800;
constexpr unsigned int GL_TEXTURE_MIN_FILTER_VALUE = 0x2801;
constexpr int GL_LINEAR_VALUE = 0x2601;
constexpr unsigned int GL_TEXTURE_SWIZZLE_RGBA_VALUE = 0x8E46;
constexpr int GL_ONE_VALUE = 1;
constexpr int GL_RED_VALUE = 0x1903;
constexpr int GL_R8_VALUE = 0x8229;
constexpr int GL_RGBA8_VALUE = 0x8058;
constexpr unsigned int GL_UNSIGNED_BYTE_VALUE = 0x1401;
constexpr unsigned int GL_UNPACK_ROW_LENGTH_VALUE = 0x0CF2;
constexpr unsigned int GL_UNPACK_ALIGNMENT_VALUE = 0x0CF5;
constexpr int defaultUnpackAlignment = 4;

// Byte rows `rowLength` pixels apart for the upload, then the defaults again.
class UnpackRows {
public:
    explicit UnpackRows(int rowLength) {
        gl.pixelStorei(GL_UNPACK_ROW_LENGTH_VALUE, rowLength);
        gl.pixelStorei(GL_UNPACK_ALIGNMENT_VALUE, 1);
    }
    ~UnpackRows() {
        gl.pixelStorei(GL_UNPACK_ROW_LENGTH_VALUE, 0);
        gl.pixelStorei(GL_UNPACK_ALIGNMENT_VALUE, defaultUnpackAlignment);
    }
    UnpackRows(const UnpackRows&) = delete;
    UnpackRows& operator=(const UnpackRows&) = delete;
};

}  // namespace

unsigned int makeCoverageTexture(const unsigned char* pixels, int width, int height, CoverageStorage storage) {
    unsigned int texture = 0;
    gl.genTextures(1, &texture);
    gl.bindTexture(GL_TEXTURE_2D_VALUE, texture);
    gl.texParameteri(GL_TEXTURE_2D_VALUE, GL_TEXTURE_MIN_FILTER_VALUE, GL_LINEAR_VALUE);
    gl.texParameteri(GL_TEXTURE_2D_VALUE, GL_TEXTURE_MAG_FILTER_VALUE, GL_LINEAR_VALUE);
    const int whiteWithCoverage[] = {GL_ONE_VALUE, GL_ONE_VALUE, GL_ONE_VALUE, GL_RED_VALUE};
    gl.texParameteriv(GL_TEXTURE_2D_VALUE, GL_TEXTURE_SWIZZLE_RGBA_VALUE, whiteWithCoverage);
    {
        const UnpackRows rows(0);
        const int internalFormat = storage == CoverageStorage::oneByte ? GL_R8_VALUE : GL_RGBA8_VALUE;
        gl.texImage2D(GL_TEXTURE_2D_VALUE, 0, internalFormat, width, height, 0, GL_RED_VALUE, GL_UNSIGNED_BYTE_VALUE, pixels);
    }
    gl.bindTexture(GL_TEXTURE_2D_VALUE, 0);
    return texture;
}

void updateCoverageTexture(unsigned int texture, int x, int y, int width, int height, int pitch,
                           const unsigned char* pixels) {
    gl.bindTexture(GL_TEXTURE_2D_VALUE, texture);
    {
        const UnpackRows rows(pitch);
        gl.texSubImage2D(GL_TEXTURE_2D_VALUE, 0, x, y, width, height, GL_RED_VALUE, GL_UNSIGNED_BYTE_VALUE, pixels);
    }
    gl.bindTexture(GL_TEXTURE_2D_VALUE, 0);
}

void deleteCoverageTexture(unsigned int texture) { gl.deleteTextures(1, &texture); }
