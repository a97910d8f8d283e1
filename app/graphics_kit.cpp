// corvel_test: graphics-binding kit
// Requires: GLFW 3.3+, the system OpenGL library loaded at process set-up (platform layer).
//
// Implemented: createWindowWithIcon, glInit.
// Known limits: glInit loads only the entry points this program calls itself; the GUI
// library's OpenGL 3 renderer backend loads its own.
#define GLFW_INCLUDE_NONE
#include "graphics_kit.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "process.h"
#include "window_icon.h"

OpenGLFunctions gl;

namespace {

constexpr unsigned int GL_VERSION_NAME = 0x1F02;

struct EntryPoint {
    int major, minor;  // the OpenGL version that brought it
    const char* name;
    void** slot;
};

template <class Function>
void** slotOf(Function& function) {
    return reinterpret_cast<void**>(&function);
}

const EntryPoint entryPoints[] = {
    {1, 0, "glClearColor", slotOf(gl.clearColor)},
    {1, 0, "glClear", slotOf(gl.clear)},
    {1, 1, "glGenTextures", slotOf(gl.genTextures)},
    {1, 1, "glDeleteTextures", slotOf(gl.deleteTextures)},
    {1, 1, "glBindTexture", slotOf(gl.bindTexture)},
    {1, 0, "glTexParameteri", slotOf(gl.texParameteri)},
    {1, 0, "glTexParameteriv", slotOf(gl.texParameteriv)},
    {1, 0, "glPixelStorei", slotOf(gl.pixelStorei)},
    {1, 0, "glTexImage2D", slotOf(gl.texImage2D)},
    {1, 1, "glTexSubImage2D", slotOf(gl.texSubImage2D)},
};

// The version of the current context from glGetString(GL_VERSION): "major.minor...".
bool readContextVersion(int& major, int& minor) {
    gl.getString = reinterpret_cast<decltype(gl.getString)>(platform::openGLSymbol("glGetString"));
    if (gl.getString == nullptr) return false;
    const auto* version = reinterpret_cast<const char*>(gl.getString(GL_VERSION_NAME));
    return version != nullptr && std::sscanf(version, "%d.%d", &major, &minor) == 2;
}

}  // namespace

GLFWwindow* createWindowWithIcon(int width, int height, const char* title, GLFWmonitor* monitor,
                                 GLFWwindow* share, bool withIcon) {
    GLFWwindow* window = glfwCreateWindow(width, height, title, monitor, share);
    if (window != nullptr && withIcon) {
        WindowIconPixels pixels = windowIconPixels();
        const GLFWimage icon{windowIconSize, windowIconSize, pixels.data()};
        glfwSetWindowIcon(window, 1, &icon);
    }
    return window;
}

bool glInit() {
    int major = 0, minor = 0;
    if (!readContextVersion(major, minor)) return false;
    for (const EntryPoint& entry : entryPoints) {
        if (entry.major > major || (entry.major == major && entry.minor > minor)) continue;
        *entry.slot = platform::openGLSymbol(entry.name);
        if (*entry.slot == nullptr) raiseLibraryError(std::string("could not find symbol: ") + entry.name);
    }
    return true;
}
