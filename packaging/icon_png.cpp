// Build tool: writes the program's built-in 32x32 icon as a PNG file, from the very pixels
// the window gets, so that the installed icon and the window icon never drift apart.
// Usage: icon_png OUTPUT.png
#include <cstdio>

#include "stb_image_write.h"
#include "window_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_png OUTPUT.png\n");
        return 2;
    }
    const WindowIconPixels pixels = windowIconPixels();
    const int stride = windowIconSize * 4;
    return stbi_write_png(argv[1], windowIconSize, windowIconSize, 4, pixels.data(), stride) ? 0 : 1;
}
