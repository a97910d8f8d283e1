// corvel_test test build (Linux): requests to another client's window, held on demand
// Linked into corvel_test_probe only. Xlib's input method transport sends each message to its
// server as a ClientMessage (XSendEvent) to the server's window; this definition of XSendEvent,
// exported by the test build, is where Xlib's calls (and GLFW's) land first, and it passes them
// on to Xlib's own (dlsym with RTLD_NEXT).
//
// Environment (test build only):
//  CORVEL_HOLD_REQUESTS  a file name: while that file exists, a ClientMessage sent to a window
//                        other than the root window waits, with a file of the same name plus
//                        ".held" made to say so. A test then destroys the server's windows and
//                        removes the file, and the request goes to a window that is gone, as
//                        when a server ends while a key is on its way to it.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool isHeld(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

void waitWhileHeld(const char* path) {
    const std::string held = std::string(path) + ".held";
    if (FILE* file = std::fopen(held.c_str(), "wb")) std::fclose(file);
    while (isHeld(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

extern "C" Status XSendEvent(Display* display, Window window, Bool propagate, long mask, XEvent* event) {
    static const auto send =
        reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(RTLD_NEXT, "XSendEvent"));
    static const char* const holdPath = std::getenv("CORVEL_HOLD_REQUESTS");
    if (event->type == ClientMessage && window != DefaultRootWindow(display) && isHeld(holdPath))
        waitWhileHeld(holdPath);
    return send != nullptr ? send(display, window, propagate, mask, event) : 0;
}
