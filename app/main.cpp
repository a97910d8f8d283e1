// corvel_test: a desktop test application for an immediate-mode GUI stack
// One fixed 1080x800 window with an OpenGL 3.3 core context, drawing Dear ImGui's demo window
// and the program's own Japanese test window every frame until the window is closed.
#include "application.h"
#include "process.h"

int main() {
    // Process set-up: handlers, system functions, console streams, the OpenGL library
    setUpProcess();

    // Module initialisation: the application state (test_window.h) is in place; run the
    // application. A failure that leaves it has let the stack unwind through every release.
    try {
        runApplication();
    } catch (...) {
        terminationHandler();
    }
    return 0;
}
