// Build tool: writes the program's icon as the desktop wants it, from the shape the window icon
// is drawn from (app/window_icon.*), so that the installed icons and the window icon never
// drift apart.
// Requires: stb_image_write (libstb-dev).
// Usage: icons png SIZE OUTPUT.png   an RGBA PNG of SIZE x SIZE pixels
//        icons svg OUTPUT.svg        the scalable icon
// At 32x32 the PNG holds the window icon's very pixels; at other sizes every pixel takes the
// mean colour of 8x8 samples, so that the edges of the circles are smooth.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stb_image_write.h"
#include "window_icon.h"

namespace {

constexpr int samplesPerSide = 8;

// One pixel of the icon drawn SIZE pixels wide: premultiplied mean of its samples.
WindowIconColour sampledPixel(int size, int x, int y) {
    const float scale = static_cast<float>(windowIconSize) / size;
    float sum[4] = {0, 0, 0, 0};
    for (int sy = 0; sy < samplesPerSide; ++sy) {
        for (int sx = 0; sx < samplesPerSide; ++sx) {
            const float gridX = (x + (sx + 0.5f) / samplesPerSide) * scale;
            const float gridY = (y + (sy + 0.5f) / samplesPerSide) * scale;
            const WindowIconColour colour = windowIconColourAt(gridX, gridY);
            const float alpha = colour[3] / 255.0f;
            for (int channel = 0; channel < 3; ++channel) sum[channel] += colour[channel] * alpha;
            sum[3] += colour[3];
        }
    }
    constexpr float samples = samplesPerSide * samplesPerSide;
    WindowIconColour pixel{0, 0, 0, 0};
    if (sum[3] == 0) return pixel;
    const float alpha = sum[3] / samples / 255.0f;
    for (int channel = 0; channel < 3; ++channel) {
        pixel[channel] = static_cast<std::uint8_t>(sum[channel] / samples / alpha + 0.5f);
    }
    pixel[3] = static_cast<std::uint8_t>(sum[3] / samples + 0.5f);
    return pixel;
}

std::vector<std::uint8_t> iconPixels(int size) {
    if (size == windowIconSize) {
        const WindowIconPixels pixels = windowIconPixels();
        return {pixels.begin(), pixels.end()};
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const WindowIconColour pixel = sampledPixel(size, x, y);
            std::memcpy(&pixels[(static_cast<std::size_t>(y) * size + x) * 4], pixel.data(), 4);
        }
    }
    return pixels;
}

bool writePng(int size, const char* path) {
    const std::vector<std::uint8_t> pixels = iconPixels(size);
    return stbi_write_png(path, size, size, 4, pixels.data(), size * 4) != 0;
}

// The ring is a stroke along its middle circle, as wide as the ring.
bool writeSvg(const char* path) {
    const WindowIconShape& shape = windowIconShape;
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    std::fprintf(file,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\""
                 " viewBox=\"0 0 %d %d\">\n"
                 "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"#%02x%02x%02x\"/>\n"
                 "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"none\" stroke=\"#%02x%02x%02x\""
                 " stroke-width=\"%g\"/>\n"
                 "</svg>\n",
                 windowIconSize, windowIconSize, windowIconSize, windowIconSize,
                 shape.centre, shape.centre, shape.discRadius, shape.disc[0], shape.disc[1], shape.disc[2],
                 shape.centre, shape.centre, (shape.ringInnerRadius + shape.ringOuterRadius) / 2,
                 shape.ring[0], shape.ring[1], shape.ring[2], shape.ringOuterRadius - shape.ringInnerRadius);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "png") == 0 && std::atoi(argv[2]) > 0) {
        return writePng(std::atoi(argv[2]), argv[3]) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "svg") == 0) return writeSvg(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: icons png SIZE OUTPUT.png | icons svg OUTPUT.svg\n");
    return 2;
}
