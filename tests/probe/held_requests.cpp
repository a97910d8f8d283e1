// corvel_test test build (Linux): requests to another client's window, held on demand
// Linked into corvel_test_probe only. Xlib's input method transport sends each message to its
// server as a ClientMessage (XSendEvent) to the server's window and flushes it. Xlib hands every
// request it writes to xcb_writev; this definition, exported by the test build, is where those
// calls land first (libX11 reaches libxcb through the dynamic linker, also where it binds its
// own calls, such as XSendEvent's, inside itself: Ubuntu links it with -Bsymbolic-functions),
// and it passes them on to libxcb's own (dlsym with RTLD_NEXT).
//
// Environment (test build only):
//  CORVEL_HOLD_REQUESTS  a file name: while that file exists, a write that holds a SendEvent
//                        request with a ClientMessage for a window other than a root window
//                        waits, with a file of the same name plus ".held" made to say so. A
//                        test then destroys the server's windows and removes the file, and the
//                        request goes to a window that is gone, as when a server ends while a
//                        key is on its way to it.
//
// Known limits: requests are read in the byte order of the machine that runs the program, as
// Xlib writes them; a request split over writes is not recognised (Xlib writes SendEvent whole).
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_writev's declaration, which this definition must match

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr std::uint8_t sendEventOpcode = 25;
constexpr std::uint8_t clientMessageType = 33;
constexpr std::size_t sendEventLength = 44;  // opcode, propagate, length, window, mask, event

bool isHeld(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

void waitWhileHeld(const char* path) {
    const std::string held = std::string(path) + ".held";
    if (FILE* file = std::fopen(held.c_str(), "wb")) std::fclose(file);
    while (isHeld(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

bool isRootWindow(xcb_connection_t* connection, std::uint32_t window) {
    static auto* const getSetup = next<const xcb_setup_t*(xcb_connection_t*)>("xcb_get_setup");
    static auto* const roots = next<xcb_screen_iterator_t(const xcb_setup_t*)>("xcb_setup_roots_iterator");
    static auto* const nextRoot = next<void(xcb_screen_iterator_t*)>("xcb_screen_next");
    for (xcb_screen_iterator_t screen = roots(getSetup(connection)); screen.rem > 0; nextRoot(&screen))
        if (screen.data->root == window) return true;
    return false;
}

// Whether the written requests hold a ClientMessage sent to a window that is not a root window.
bool sendsClientMessage(xcb_connection_t* connection, const iovec* vector, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.append(static_cast<const char*>(vector[i].iov_base), vector[i].iov_len);
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        std::uint16_t words = 0;
        std::memcpy(&words, bytes.data() + at + 2, sizeof words);
        std::uint32_t length = words * 4u;
        if (words == 0 && at + 8 <= bytes.size()) {  // a big request: its length follows
            std::memcpy(&length, bytes.data() + at + 4, sizeof length);
            length *= 4u;
        }
        if (length == 0) return false;
        const auto opcode = static_cast<std::uint8_t>(bytes[at]);
        if (opcode == sendEventOpcode && length == sendEventLength && at + length <= bytes.size()) {
            std::uint32_t window = 0;
            std::memcpy(&window, bytes.data() + at + 4, sizeof window);
            const auto type = static_cast<std::uint8_t>(bytes[at + 12] & 0x7f);
            if (type == clientMessageType && !isRootWindow(connection, window)) return true;
        }
        at += length;
    }
    return false;
}

}  // namespace

// libxcb's result goes back to Xlib, which ends the program on a broken connection when it is
// below zero; without libxcb's function nothing can be written, and Xlib is told so.
extern "C" int xcb_writev(xcb_connection_t* connection, iovec* vector, int count, std::uint64_t requests) {
    static auto* const write = next<int(xcb_connection_t*, iovec*, int, std::uint64_t)>("xcb_writev");
    static const char* const holdPath = std::getenv("CORVEL_HOLD_REQUESTS");
    if (isHeld(holdPath) && sendsClientMessage(connection, vector, count)) waitWhileHeld(holdPath);
    return write != nullptr ? write(connection, vector, count, requests) : -1;
}
