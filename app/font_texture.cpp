// corvel_test: the font atlas's texture
// Requires: OpenGL 3.3 (texture swizzles), the entry points of glInit (graphics_kit.h); the GUI
// library's OpenGL 3 renderer backend, initialised; the atlas built as one-byte coverage, as
// fontAtlasBuilder() and the library's own builders leave it.
//
// Implemented, in the order start-up runs it:
//  - the backend's device objects (shaders, buffers) made, its own font texture made from a
//    one-pixel stand-in atlas and deleted again (see below)
//  - the atlas built, its coverage uploaded as a one-channel texture that samples as white with
//    the coverage as alpha, and handed to the atlas as its texture; the CPU copy then let go
//  - destroyFontTexture on the way out
//
// Dear ImGui 1.86's OpenGL 3 backend uploads the font atlas only as RGBA, four bytes a pixel of
// which three are always 255, in ImGui_ImplOpenGL3_CreateFontsTexture, which its
// CreateDeviceObjects (and so its first NewFrame) always calls; the library's sources stay as
// they are. This file works around that, and relies on what the backend does in 1.86:
//  - CreateDeviceObjects reads the atlas only there, through io.Fonts, and a NewFrame after it
//    makes nothing again; it runs here before the backend's first frame, as the backend keeps
//    its buffers' sizes across DestroyDeviceObjects and skips the draws of objects made again;
//  - DestroyFontsTexture deletes only the texture it made, and clears io.Fonts's texture;
//  - its shader multiplies the vertex colour by the texture's RGBA; the swizzle (1, 1, 1, red)
//    samples as the RGBA texture it would make from the same coverage, (255, 255, 255, alpha).
//
// Known limits:
//  - an atlas of coloured glyphs (the FreeType builder's colour flag, which this program never
//    sets) has no one-byte form and is drawn blank.
//  - Mesa's software renderer (llvmpipe) samples a one-channel texture on a slower path than an
//    RGBA one: with both windows drawn, about 30% more instructions a frame in one thread. An
//    RGBA texture filled from the same one-byte upload (internal format GL_RGBA8) keeps its
//    speed, at the cost of the driver's four-byte copy again (about 8 MiB here).
#include "font_texture.h"

#include <cstdint>
#include <utility>

#include "font_atlas_builder.h"
#include "graphics_kit.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"

namespace {

constexpr unsigned int GL_TEXTURE_2D_VALUE = 0x0DE1;
constexpr unsigned int GL_TEXTURE_MAG_FILTER_VALUE = 0x2800;
constexpr unsigned int GL_TEXTURE_MIN_FILTER_VALUE = 0x2801;
constexpr int GL_LINEAR_VALUE = 0x2601;
constexpr unsigned int GL_TEXTURE_SWIZZLE_RGBA_VALUE = 0x8E46;
constexpr int GL_ONE_VALUE = 1;
constexpr int GL_RED_VALUE = 0x1903;
constexpr int GL_R8_VALUE = 0x8229;
constexpr unsigned int GL_UNSIGNED_BYTE_VALUE = 0x1401;
constexpr unsigned int GL_UNPACK_ROW_LENGTH_VALUE = 0x0CF2;
constexpr unsigned int GL_UNPACK_ALIGNMENT_VALUE = 0x0CF5;
constexpr int defaultUnpackAlignment = 4;

unsigned int fontTexture = 0;

// The backend's shaders and buffers; its RGBA font upload, given a one-pixel atlas, costs
// nothing, and that texture goes again at once.
void createBackendDeviceObjects() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas standIn;
    standIn.TexWidth = standIn.TexHeight = 1;
    standIn.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *standIn.TexPixelsRGBA32 = 0;
    ImFontAtlas* const atlas = std::exchange(io.Fonts, &standIn);
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = atlas;
}

// One byte of coverage a pixel, sampled as (1, 1, 1, coverage), filtered as the backend's own.
unsigned int uploadCoverage(const unsigned char* pixels, int width, int height) {
    unsigned int texture = 0;
    gl.genTextures(1, &texture);
    gl.bindTexture(GL_TEXTURE_2D_VALUE, texture);
    gl.texParameteri(GL_TEXTURE_2D_VALUE, GL_TEXTURE_MIN_FILTER_VALUE, GL_LINEAR_VALUE);
    gl.texParameteri(GL_TEXTURE_2D_VALUE, GL_TEXTURE_MAG_FILTER_VALUE, GL_LINEAR_VALUE);
    const int whiteWithCoverage[] = {GL_ONE_VALUE, GL_ONE_VALUE, GL_ONE_VALUE, GL_RED_VALUE};
    gl.texParameteriv(GL_TEXTURE_2D_VALUE, GL_TEXTURE_SWIZZLE_RGBA_VALUE, whiteWithCoverage);
    gl.pixelStorei(GL_UNPACK_ROW_LENGTH_VALUE, 0);
    gl.pixelStorei(GL_UNPACK_ALIGNMENT_VALUE, 1);
    gl.texImage2D(GL_TEXTURE_2D_VALUE, 0, GL_R8_VALUE, width, height, 0, GL_RED_VALUE, GL_UNSIGNED_BYTE_VALUE, pixels);
    gl.pixelStorei(GL_UNPACK_ALIGNMENT_VALUE, defaultUnpackAlignment);
    gl.bindTexture(GL_TEXTURE_2D_VALUE, 0);
    return texture;
}

}  // namespace

void createFontTexture() {
    // The backend's device objects, without its font texture
    createBackendDeviceObjects();

    // The atlas built and uploaded as coverage; its CPU copy let go
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    fontTexture = uploadCoverage(pixels, width, height);
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(fontTexture)));
    releaseFontBuildData();
}

void destroyFontTexture() {
    if (fontTexture == 0) return;
    gl.deleteTextures(1, &fontTexture);
    ImGui::GetIO().Fonts->SetTexID(nullptr);
    fontTexture = 0;
}
