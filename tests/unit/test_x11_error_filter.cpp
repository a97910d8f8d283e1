// Unit tests: the X error filter (x11_error_filter.h). No X server: the display is a zeroed
// display record with a resource mask, and errors are handed to the handler that Xlib has
// installed, as Xlib hands them over. Errors that are not dropped always go to a recording
// handler of the test's, never to Xlib's default one, which would end the test.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // last: it defines min and max as macros
#undef min
#undef max

#include "platform/x11_error_filter.h"

namespace {

constexpr XID resourceMask = 0x1FFFFF;  // an X server of 256 clients
constexpr Window serverWindow = 0x600007;

std::vector<XID> recorded, recordedByOther;
int record(Display*, XErrorEvent* error) {
    recorded.push_back(error->resourceid);
    return 0;
}
int recordByOther(Display*, XErrorEvent* error) {
    recordedByOther.push_back(error->resourceid);
    return 0;
}

// The handler Xlib has installed, asked of Xlib's own XSetErrorHandler and put back at once.
XErrorHandler installedInXlib() {
    static const auto set = reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    const XErrorHandler installed = set(nullptr);
    set(installed);
    return installed;
}

class ErrorFilter : public testing::Test {
protected:
    void SetUp() override {
        display.resource_mask = resourceMask;
        x11_error_filter::dropErrorsAboutClientOf(&display, serverWindow);
        recorded.clear();
        recordedByOther.clear();
    }

    void deliver(unsigned char code, XID resource, Display* on = nullptr) {
        XErrorEvent error{};
        error.type = 0;
        error.display = on != nullptr ? on : &display;
        error.error_code = code;
        error.resourceid = resource;
        installedInXlib()(error.display, &error);
    }

    _XDisplay display{};
};

TEST_F(ErrorFilter, DropsErrorsAboutTheServersResourcesOnly) {
    XSetErrorHandler(record);
    _XDisplay otherDisplay{};
    otherDisplay.resource_mask = resourceMask;
    struct Case {
        const char* what;
        unsigned char code;
        XID resource;
        Display* on;
        bool dropped;
    };
    const Case cases[] = {
        {"the server's window", BadWindow, serverWindow, nullptr, true},
        {"another window of the server's client", BadWindow, 0x600002, nullptr, true},
        {"a drawable of the server's client", BadDrawable, 0x6000ff, nullptr, true},
        {"a pixmap of the server's client", BadPixmap, 0x600010, nullptr, true},
        {"a window of the program's own", BadWindow, 0x400005, nullptr, false},
        {"a window of the X server itself (the root)", BadWindow, 0x3d2, nullptr, false},
        {"a value, not a resource, in the server's range", BadValue, 0x600002, nullptr, false},
        {"an atom that reads as the server's range", BadAtom, 0x600002, nullptr, false},
        {"the server's range on another display", BadWindow, 0x600002, &otherDisplay, false},
    };
    for (const Case& c : cases) {
        recorded.clear();
        deliver(c.code, c.resource, c.on);
        EXPECT_EQ(recorded.empty(), c.dropped) << c.what;
    }
    XSetErrorHandler(nullptr);
}

TEST_F(ErrorFilter, StaysInstalledWhileCallersSetAndPutBackTheirHandlers) {
    const XErrorHandler filter = installedInXlib();

    // GLFW 3.3 around a call: its own handler, then Xlib's default one again (null).
    const XErrorHandler before = XSetErrorHandler(record);
    EXPECT_NE(before, nullptr);
    EXPECT_EQ(installedInXlib(), filter);
    deliver(BadWindow, 0x400005);
    EXPECT_EQ(recorded, std::vector<XID>{0x400005});
    EXPECT_EQ(XSetErrorHandler(nullptr), record);
    const XErrorHandler xlibDefault = XSetErrorHandler(record);
    EXPECT_NE(xlibDefault, nullptr);
    EXPECT_NE(xlibDefault, record);

    // GLFW 3.4 and GDK: their own handler, then the one they got back put in place again.
    const XErrorHandler previous = XSetErrorHandler(recordByOther);
    EXPECT_EQ(previous, record);
    deliver(BadWindow, 0x400006);
    deliver(BadWindow, 0x600003);
    EXPECT_EQ(recordedByOther, std::vector<XID>{0x400006});
    EXPECT_EQ(XSetErrorHandler(previous), recordByOther);
    deliver(BadWindow, 0x400007);
    EXPECT_EQ(recorded, (std::vector<XID>{0x400005, 0x400007}));
    EXPECT_EQ(installedInXlib(), filter);

    // Xlib's default handler put back as the value it was returned as.
    EXPECT_EQ(XSetErrorHandler(xlibDefault), record);
    EXPECT_EQ(XSetErrorHandler(nullptr), xlibDefault);
    EXPECT_EQ(installedInXlib(), filter);
}

}  // namespace
