// corvel_test: the program's built-in icon (see window_icon.h)
#include "window_icon.h"

#include <cmath>

WindowIconColour windowIconColourAt(float x, float y) {
    const WindowIconShape& shape = windowIconShape;
    const float distance = std::hypot(x - shape.centre, y - shape.centre);
    // A point exactly on the radius still belongs to the disc; pixel (31, 16), sampled at (31.5,
    // 16.5), lies about 15.51 out and stays transparent.
    if (distance > shape.discRadius) return {0, 0, 0, 0};
    // Both bounds are strict: a distance of exactly 8 or 11.5 takes the disc colour.
    const bool ring = distance > shape.ringInnerRadius && distance < shape.ringOuterRadius;
    return ring ? shape.ring : shape.disc;
}

WindowIconPixels windowIconPixels() {
    WindowIconPixels pixels{};
    for (int y = 0; y < windowIconSize; ++y) {
        for (int x = 0; x < windowIconSize; ++x) {
            const WindowIconColour colour = windowIconColourAt(x + 0.5f, y + 0.5f);
            // Four bytes per pixel, row by row: x = 2, y = 1 starts at (1 * 32 + 2) * 4 = 136.
            std::uint8_t* pixel = &pixels[(y * windowIconSize + x) * 4];
            for (int channel = 0; channel < 4; ++channel) pixel[channel] = colour[channel];
        }
    }
    return pixels;
}
