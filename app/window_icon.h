// corvel_test: the program's built-in icon
// 32x32 RGBA pixels drawn by code, rows from the top. The window gets them through
// glfwSetWindowIcon; the build turns the same pixels into the installed PNG icon.
#pragma once

#include <array>
#include <cstdint>

constexpr int windowIconSize = 32;
using WindowIconPixels = std::array<std::uint8_t, windowIconSize * windowIconSize * 4>;

WindowIconPixels windowIconPixels();
