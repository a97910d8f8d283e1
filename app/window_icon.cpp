// corvel_test: the program's built-in icon (see window_icon.h)
#include "window_icon.h"

#include <cmath>

// A teal disc with a white ring on a transparent ground.
WindowIconPixels windowIconPixels() {
    WindowIconPixels pixels{};
    const float centre = (windowIconSize - 1) / 2.0f;
    for (int y = 0; y < windowIconSize; ++y) {
        for (int x = 0; x < windowIconSize; ++x) {
            const float distance = std::hypot(x - centre, y - centre);
            std::uint8_t* pixel = &pixels[(y * windowIconSize + x) * 4];
            if (distance > 15.5f) continue;
            const bool ring = distance > 8.0f && distance < 11.5f;
            pixel[0] = ring ? 255 : 20;
            pixel[1] = ring ? 255 : 130;
            pixel[2] = ring ? 255 : 140;
            pixel[3] = 255;
        }
    }
    return pixels;
}
