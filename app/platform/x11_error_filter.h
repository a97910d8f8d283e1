// corvel_test: X errors about an input method's server, dropped (x11_error_filter.cpp)
// Requires: Xlib's types.
//
// The input method layer (x11_input_method.cpp) names each server it meets; errors about any
// resource of that server's X client never reach the program's error handler. Declared here
// for the layer and for the unit tests, which run with no X server.
#pragma once

#include <X11/Xlib.h>

namespace x11_error_filter {

// From now on, errors on this display about a resource of the X client that owns this window
// (a server's, live or ended) are dropped. Installs the filter in Xlib on first use.
void dropErrorsAboutClientOf(Display* display, Window window);

// Whether an error is one of those dropped.
bool isDropped(Display* display, const XErrorEvent& error);

}  // namespace x11_error_filter
