// corvel_test: the GUI library's font system, by its version
// The one place the library's version decides how fonts reach the screen. Dear ImGui 1.86 to
// 1.91 build a static atlas once, into one texture the program uploads (font_system_1_86.inc);
// 1.92 rewrote the font system: glyphs go into textures that grow as they are first drawn, and
// the renderer backend makes and updates the textures the atlas asks for (font_system_1_92.inc).
// Both implement font_atlas_builder.h and font_texture.h's createFontTexture and
// destroyFontTexture over the same rasteriser (font_rasteriser.h), so that the program shows
// the same fonts, glyphs and warnings on either.
#include "imgui.h"

#if IMGUI_VERSION_NUM >= 19200
#include "font_system_1_92.inc"
#else
#include "font_system_1_86.inc"
#endif
