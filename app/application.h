// corvel_test: start-up, frame loop and shutdown
#pragma once

struct GLFWwindow;

// Brings up GLFW, the window and its OpenGL 3.3 core context, the OpenGL entry points, the GUI
// context and both GUI backends, runs the frame loop until the window is closed, and releases
// everything in reverse order. A failure passes outward after the releases of its stages.
void runApplication();

// Applies the dark theme, loads the Japanese fonts and the window layout once, makes the font
// texture (released again on the way out), then runs one frame per pass until the window's
// close flag is set.
void runFrameLoop(GLFWwindow* window);
