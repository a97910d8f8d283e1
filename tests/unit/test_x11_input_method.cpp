// Unit tests: what GLFW's handles for the X input method stand for, and what the Xlib calls
// GLFW makes with them do once the input method has ended (x11_input_method.h). No X server:
// the live objects are zero-filled stand-ins, so that any Xlib call that reached one of them,
// or one of GLFW's handles, would crash the test.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/x11_input_method.h"

namespace {

using x11_input_method::glfwHandles;
using x11_input_method::liveContext;
using x11_input_method::liveInputMethod;

constexpr Window glfwWindow = 0x400007;

// What Xlib would have given GLFW, freed with the input method's end.
struct EndedObjects {
    alignas(void*) unsigned char inputMethod[512] = {};
    alignas(void*) unsigned char context[512] = {};
    XIM im() { return reinterpret_cast<XIM>(inputMethod); }
    XIC ic() { return reinterpret_cast<XIC>(context); }
};

// GLFW's handles with these objects behind them, until GLFW closes the input method.
class GlfwHandles : public testing::Test {
protected:
    void SetUp() override { x11_input_method::holdHandles(nullptr, objects.im(), objects.ic(), glfwWindow); }
    void TearDown() override { EXPECT_EQ(XCloseIM(glfwHandles().inputMethod), True); }

    void endInputMethod() { x11_input_method::inputMethodDestroyed(objects.im(), nullptr, nullptr); }

    EndedObjects objects;
};

TEST_F(GlfwHandles, StandForTheLiveObjectsUntilTheInputMethodEnds) {
    const auto handles = glfwHandles();
    EXPECT_NE(handles.inputMethod, objects.im());
    EXPECT_NE(handles.context, objects.ic());
    EXPECT_EQ(liveInputMethod(handles.inputMethod), objects.im());
    EXPECT_EQ(liveContext(handles.context), objects.ic());

    // Any other input method or context is itself: other libraries' calls pass through.
    EndedObjects other;
    EXPECT_EQ(liveInputMethod(other.im()), other.im());
    EXPECT_EQ(liveContext(other.ic()), other.ic());
    EXPECT_EQ(liveContext(objects.ic()), objects.ic());

    endInputMethod();
    EXPECT_EQ(liveInputMethod(handles.inputMethod), nullptr);
    EXPECT_EQ(liveContext(handles.context), nullptr);
    EXPECT_EQ(liveContext(other.ic()), other.ic());
}

TEST_F(GlfwHandles, CallsWithThemAfterTheEndNeverReachXlib) {
    endInputMethod();
    const auto [inputMethod, context] = glfwHandles();

    // The focus calls of GLFW's FocusIn and FocusOut do nothing.
    XSetICFocus(context);
    XUnsetICFocus(context);

    // A key press is no text: no input method has it.
    XKeyPressedEvent key{};
    key.type = KeyPress;
    key.window = glfwWindow;
    char text[16] = "untouched";
    KeySym keysym = 1;
    Status status = XLookupBoth;
    EXPECT_EQ(Xutf8LookupString(context, &key, text, sizeof text, &keysym, &status), 0);
    EXPECT_EQ(status, XLookupNone);
    EXPECT_STREQ(text, "untouched");

    // The get-values calls fail as Xlib's do, naming the first attribute; nothing is written.
    unsigned long filtered = 7;
    EXPECT_STREQ(XGetICValues(context, XNFilterEvents, &filtered, nullptr), XNFilterEvents);
    EXPECT_EQ(filtered, 7u);
    XIMStyles* styles = nullptr;
    EXPECT_STREQ(XGetIMValues(inputMethod, XNQueryInputStyle, &styles, nullptr), XNQueryInputStyle);
    EXPECT_EQ(styles, nullptr);

    // No context can be created on it, and GLFW's destroying its window's context is harmless.
    EXPECT_EQ(XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                        glfwWindow, XNFocusWindow, glfwWindow, nullptr),
              nullptr);
    XDestroyIC(context);
    EXPECT_EQ(liveContext(context), nullptr);
}

}  // namespace
