// corvel_test: X errors about an input method's server, dropped (Linux/X11)
// Requires: libX11 (the display's resource mask, as Xlibint.h declares it) and glibc's dlsym.
//
// Why this is here: an input method's server can end at any moment (a restart after a settings
// change, an update, a crash), and Xlib goes on sending to its windows until it has seen the
// end: a key forwarded to it (XSendEvent), the data of a long request put on its window
// (XChangeProperty). The X server answers with an error (BadWindow), and Xlib's default error
// handler writes it to standard error and ends the process. GLFW 3.3 installs a handler of its
// own only around a few of its calls, then puts back Xlib's default one (XSetErrorHandler
// with NULL); GTK's (GDK's) stays once the file dialog has loaded it.
//
// Implemented: XSetErrorHandler, defined by the program itself (the dynamic linker binds GLFW's
// and GDK's calls to it, as it binds them to x11_input_method.cpp's definitions). Its first
// call, or the input method layer's first server, installs this file's filter in Xlib
// (through Xlib's own XSetErrorHandler, dlsym with RTLD_NEXT), and it stays installed. The
// handler each caller asks for is recorded instead (null meaning Xlib's default one), and the
// one recorded before is returned, as Xlib returns it: callers that put back what they got
// leave things as they were. The filter drops an error about a resource of the X client of an
// input method's server, live or ended; every other error goes to the recorded handler.
//
// Which errors: an X server gives each client a range of resource IDs, the bits outside the
// resource mask (the same for every client of the display) telling the client. Xlib talks to a
// server through windows of the server's own (the selection owner, the window it answers
// from); only the first is known outside Xlib, and all of them lie in its client's range. An
// error counts when it names a resource (BadWindow, BadDrawable, BadPixmap, BadCursor, BadFont,
// BadColor, BadGC) in such a range. The program's own resources lie in its own range, which
// is never a server's: both clients were connected at once.
//
// Known limits: the X server hands an ended client's range to a later client (the next one to
// connect, often the restarted server itself); errors about that client's resources are
// dropped too. A handler installed past this definition (by a library that looks Xlib's
// functions up itself) takes the filter's place until it is put back. Up to 16 servers' clients
// are kept; a later one takes the oldest one's place.
#include "x11_error_filter.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // last: it defines min and max as macros
#undef min
#undef max

namespace {

constexpr std::size_t maxClients = 16;
constexpr std::array<unsigned char, 7> resourceErrors{BadWindow, BadDrawable, BadPixmap, BadCursor,
                                                      BadFont,   BadColor,    BadGC};

struct ErrorFilterState {
    XErrorHandler (*setHandler)(XErrorHandler) = nullptr;  // Xlib's own
    bool installed = false;
    XErrorHandler xlibDefault = nullptr;  // Xlib's default handler, which ends the process
    XErrorHandler asked = nullptr;        // the handler callers asked for last (Xlib's default for null)
    Display* display = nullptr;           // the input method layer's
    std::array<XID, maxClients> clients{};  // the servers' clients: the bits of their ranges
    std::size_t clientsSeen = 0;            // the next one goes to clients[clientsSeen % maxClients]
};
ErrorFilterState state;

XID clientOf(Display* display, XID resource) { return resource & ~display->resource_mask; }

bool isKnown(XID client) {
    const auto known = state.clients.begin() + static_cast<std::ptrdiff_t>(std::min(state.clientsSeen, maxClients));
    return client != 0 && std::find(state.clients.begin(), known, client) != known;
}

int filterError(Display* display, XErrorEvent* error) {
    if (x11_error_filter::isDropped(display, *error)) return 0;
    return state.asked(display, error);
}

// The filter becomes Xlib's handler; the handler installed before it becomes the recorded one.
void install() {
    if (state.installed) return;
    if (state.setHandler == nullptr)
        state.setHandler = reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    if (state.setHandler == nullptr) return;
    state.asked = state.setHandler(nullptr);
    state.xlibDefault = state.setHandler(filterError);
    state.installed = true;
}

}  // namespace

namespace x11_error_filter {

void dropErrorsAboutClientOf(Display* display, Window window) {
    if (display == nullptr || window == None) return;
    install();
    state.display = display;
    const XID client = clientOf(display, window);
    if (client == 0 || isKnown(client)) return;
    state.clients[state.clientsSeen % maxClients] = client;
    ++state.clientsSeen;
}

bool isDropped(Display* display, const XErrorEvent& error) {
    if (display == nullptr || display != state.display ||
        std::find(resourceErrors.begin(), resourceErrors.end(), error.error_code) == resourceErrors.end())
        return false;
    return isKnown(clientOf(display, error.resourceid));
}

}  // namespace x11_error_filter

extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    install();
    if (!state.installed) return nullptr;
    const XErrorHandler previous = state.asked;
    if (handler != filterError) state.asked = handler != nullptr ? handler : state.xlibDefault;
    return previous;
}
