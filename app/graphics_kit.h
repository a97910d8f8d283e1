// corvel_test: graphics-binding kit
// The window-creation wrapper with the program's built-in icon, and the OpenGL entry-point
// loader for the few entry points the frame loop and the font texture (font_texture.h) call
// themselves. The GUI library's GLFW and OpenGL 3 backends complete the kit.
#pragma once

struct GLFWwindow;
struct GLFWmonitor;

// Creates the window under the hints already set; with withIcon set and a window created,
// gives it the built-in 32x32 icon. Returns null when creation failed.
GLFWwindow* createWindowWithIcon(int width, int height, const char* title, GLFWmonitor* monitor,
                                 GLFWwindow* share, bool withIcon);

// Loads the OpenGL entry points of every version up to the current context's. Returns false
// only when the context's version cannot be read; raises LibraryError for a missing entry point.
bool glInit();

// Entry points loaded by glInit.
struct OpenGLFunctions {
    const unsigned char* (*getString)(unsigned int name) = nullptr;
    void (*clearColor)(float red, float green, float blue, float alpha) = nullptr;
    void (*clear)(unsigned int mask) = nullptr;
    void (*genTextures)(int count, unsigned int* textures) = nullptr;
    void (*deleteTextures)(int count, const unsigned int* textures) = nullptr;
    void (*bindTexture)(unsigned int target, unsigned int texture) = nullptr;
    void (*texParameteri)(unsigned int target, unsigned int name, int value) = nullptr;
    void (*texParameteriv)(unsigned int target, unsigned int name, const int* values) = nullptr;
    void (*pixelStorei)(unsigned int name, int value) = nullptr;
    void (*texImage2D)(unsigned int target, int level, int internalFormat, int width, int height, int border,
                       unsigned int format, unsigned int type, const void* pixels) = nullptr;
    void (*texSubImage2D)(unsigned int target, int level, int x, int y, int width, int height, unsigned int format,
                          unsigned int type, const void* pixels) = nullptr;
};
extern OpenGLFunctions gl;

constexpr unsigned int GL_COLOR_BUFFER_BIT_VALUE = 0x4000;
