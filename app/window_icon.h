// corvel_test: the program's built-in icon
// One shape, drawn by code: a teal disc with a white ring on a transparent ground, measured on
// the 32x32 grid of the window icon. The window gets its 32x32 RGBA pixels through
// glfwSetWindowIcon; the build draws the installed icons at every size and as SVG from the same
// shape (packaging/icons.cpp), so that they never drift apart.
#pragma once

#include <array>
#include <cstdint>

constexpr int windowIconSize = 32;
using WindowIconPixels = std::array<std::uint8_t, windowIconSize * windowIconSize * 4>;
using WindowIconColour = std::array<std::uint8_t, 4>;  // RGBA

// The shape, in pixels of the 32x32 grid: circles around its centre.
struct WindowIconShape {
    float centre = windowIconSize / 2.0f;
    float discRadius = 15.5f;
    float ringInnerRadius = 8.0f;
    float ringOuterRadius = 11.5f;
    WindowIconColour disc{20, 130, 140, 255};
    WindowIconColour ring{255, 255, 255, 255};
};
constexpr WindowIconShape windowIconShape{};

// The colour of the point (x, y) of the grid; fully transparent outside the disc.
WindowIconColour windowIconColourAt(float x, float y);

// The window icon: each pixel takes the colour at its centre. Rows from the top.
WindowIconPixels windowIconPixels();
