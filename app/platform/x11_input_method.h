// corvel_test: what GLFW's handles for the X input method stand for (x11_input_method.cpp)
// Requires: Xlib's types.
//
// GLFW 3.3 keeps the input method and its window's context it opened at initialisation for its
// whole life. The platform layer gives it handles of its own instead, and each Xlib call GLFW
// makes with one goes to the live object behind it, or is answered without one. Declared here
// for the unit tests, which run with no X server.
#pragma once

#include <X11/Xlib.h>

namespace x11_input_method {

// The handles GLFW holds: addresses of the platform layer's own, never Xlib objects.
struct Handles {
    XIM inputMethod;
    XIC context;
};
Handles glfwHandles();

// The live input method or context behind one of GLFW's handles, null while none is; any
// other input method or context is itself.
XIM liveInputMethod(XIM inputMethod);
XIC liveContext(XIC context);

// GLFW holds its handles, with these objects behind them, as when it has opened the input
// method and created its window's context. No Xlib call is made.
void holdHandles(Display* display, XIM inputMethod, XIC context, Window window);

// Xlib's report that the input method is gone (its XNDestroyCallback): its contexts are freed
// with it, and nothing of it may be used again.
void inputMethodDestroyed(XIM inputMethod, XPointer clientData, XPointer callData);

}  // namespace x11_input_method
