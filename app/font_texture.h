// corvel_test: the font atlas's texture
// The atlas's glyphs uploaded as one byte of coverage a pixel, in place of the four bytes a
// pixel the GUI library's OpenGL 3 renderer backend uploads, and drawn by that backend's own
// shader as the very colours of its RGBA texture.
#pragma once

// Makes the renderer backend's device objects and the font texture, and lets go of the atlas's
// CPU copy of it. Runs once, before the first frame, with the backend initialised, its context
// current and the atlas's fonts added; the atlas is built here.
void createFontTexture();

// Deletes the font texture. Runs before the renderer backend's shutdown; does nothing when no
// texture was made.
void destroyFontTexture();
