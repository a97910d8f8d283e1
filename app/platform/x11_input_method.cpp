// corvel_test: the X input method of GLFW's window (Linux/X11)
// Requires: libX11 and glibc's dlsym/dladdr; GLFW 3.3 linked against libX11; Dear ImGui.
//
// Why this is here: GLFW 3.3 opens the X input method (XIM) and gives its window an input
// context, but it does not expose that context, it asks only for the root-window style (the
// input method's windows stay at a corner of the program's window, never at the text caret),
// and it reports every key press and release to its key callback, even those that XFilterEvent
// handed to the input method. A Return, BackSpace, arrow or Escape meant for a composition
// then reaches the text field as well: it ends editing, deletes committed text, moves the
// caret or reverts the field.
//
// Implemented: three of the Xlib functions GLFW calls, defined by the program itself. The
// dynamic linker binds GLFW's calls to them (an executable's exported symbols come first in
// the lookup), and each passes the call on to Xlib's own one (dlsym with RTLD_NEXT):
//  - XCreateIC, when GLFW asks for its window's context: where the input method offers the
//    on-the-spot style (XIMPreeditCallbacks), the context is created in that style, with the
//    preedit callbacks of x11_preedit.cpp and a spot location, and the GUI draws the
//    composition; otherwise where it offers the over-the-spot style (XIMPreeditPosition), in
//    that style, with a spot location and a font set; otherwise, or when both fail, as GLFW
//    asked.
//  - XFilterEvent: a key press or release of that window that the input method took is handed
//    back with no window (None), so that GLFW drops it as it drops the events of destroyed
//    windows. Keys the input method does not use come back to the program as events of their
//    own, which XFilterEvent lets through, and GLFW reports them as usual. A commit arrives as
//    text through GLFW's character callback, however many frames after its key it comes.
//  - XDestroyIC: the context and its font set are forgotten and freed with GLFW's window.
// And platform::attachInputMethod: the GUI library's caret position (io.ImeSetInputScreenPosFn)
// becomes the context's spot location, the bottom of the caret's line, so that the input
// method shows its composition and candidates just below the caret. platform::composition and
// platform::commitComposition: the on-the-spot record, and the context's reset (XmbResetIC).
//
// Relies on GLFW 3.3 as Debian builds it (libglfw3 3.3.8):
//  - linked against libX11 and calling it through the dynamic linker. A GLFW that loads libX11
//    itself and looks its functions up (as GLFW 3.4 does) never reaches these definitions; the
//    program then has GLFW's own behaviour, as it has where the input method offers no
//    over-the-spot style.
//  - asking, from its own library, for exactly (XNInputStyle: XIMPreeditNothing |
//    XIMStatusNothing, XNClientWindow: w, XNFocusWindow: w). Any other call, GLFW's or another
//    library's (GTK's XIM module, say), is passed on to Xlib unchanged and not taken over.
//  - finding its window from the event's window (XFindContext) after XFilterEvent, and
//    dropping the events of windows it does not know.
//
// Known limits: one window's context is taken over (the program has one); an input method
// started after the program is not picked up, as GLFW opens it once at initialisation; an
// XCreateIC call with more than 16 attributes fails (no caller comes near).
#include "platform.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <utility>

#include "imgui.h"
#include "x11_preedit.h"

namespace {

using CreateICFunction = XIC (*)(XIM, ...);
using DestroyICFunction = void (*)(XIC);
using FilterEventFunction = Bool (*)(XEvent*, Window);

constexpr XIMStyle rootWindowStyle = XIMPreeditNothing | XIMStatusNothing;
constexpr XIMStyle overTheSpotStyle = XIMPreeditPosition | XIMStatusNothing;
// The over-the-spot style needs a font set; input methods draw with fonts of their own.
constexpr const char* fontSetNames = "-*-*-medium-r-normal--16-*-*-*-*-*-*-*,*";
constexpr std::size_t maxAttributes = 16;

// GLFW's input context for its window, once taken over.
struct InputContext {
    XIC context = nullptr;
    Window window = None;
    Display* display = nullptr;
    XFontSet fontSet = nullptr;  // the over-the-spot style's; null in the other styles
    bool followsCaret = false;   // a spot location: the on-the-spot and over-the-spot styles
};

struct InputMethodState {
    CreateICFunction createIC = nullptr;
    DestroyICFunction destroyIC = nullptr;
    FilterEventFunction filterEvent = nullptr;
    InputContext glfwContext;
};
InputMethodState state;

// ---- Xlib's own functions, looked up past the program's definitions

template <class Function>
void lookUp(Function& function, const char* name) {
    if (function == nullptr) function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// ---- XCreateIC's arguments

// The name and value pairs after the input method, up to the null name, each value read as
// Xlib reads it (XPointer). words holds them in order, then null words to its end.
struct Attributes {
    char* words[2 * maxAttributes + 1] = {};
    std::size_t count = 0;
    bool complete = false;
};

Attributes readAttributes(va_list arguments) {
    Attributes attributes;
    while (attributes.count < maxAttributes) {
        char* name = va_arg(arguments, char*);
        if (name == nullptr) {
            attributes.complete = true;
            break;
        }
        attributes.words[2 * attributes.count] = name;
        attributes.words[2 * attributes.count + 1] = va_arg(arguments, XPointer);
        ++attributes.count;
    }
    return attributes;
}

bool hasAttribute(const Attributes& attributes, std::size_t index, const char* name, std::uintptr_t value) {
    return std::strcmp(attributes.words[2 * index], name) == 0 &&
           reinterpret_cast<std::uintptr_t>(attributes.words[2 * index + 1]) == value;
}

// GLFW's request: the root-window style, its window as both client and focus window.
bool isGlfwRequest(const Attributes& attributes, Window& window) {
    if (attributes.count != 3) return false;
    window = reinterpret_cast<std::uintptr_t>(attributes.words[3]);
    return hasAttribute(attributes, 0, XNInputStyle, rootWindowStyle) &&
           hasAttribute(attributes, 1, XNClientWindow, window) &&
           hasAttribute(attributes, 2, XNFocusWindow, window);
}

// Whether code at this address lies in the shared object that holds GLFW.
bool isInGlfw(void* address) {
    void* glfwFunction = dlsym(RTLD_DEFAULT, "glfwCreateWindow");
    Dl_info caller{}, glfw{};
    return glfwFunction != nullptr && dladdr(address, &caller) != 0 && dladdr(glfwFunction, &glfw) != 0 &&
           caller.dli_fbase == glfw.dli_fbase;
}

template <std::size_t... index>
XIC createWithWords(XIM inputMethod, char* const* words, std::index_sequence<index...>) {
    return state.createIC(inputMethod, words[index]...);
}

XIC createAsAsked(XIM inputMethod, const Attributes& attributes) {
    return createWithWords(inputMethod, attributes.words, std::make_index_sequence<2 * maxAttributes + 1>());
}

// ---- GLFW's context in the over-the-spot style

bool offersStyle(XIM inputMethod, XIMStyle wanted) {
    XIMStyles* styles = nullptr;
    if (XGetIMValues(inputMethod, XNQueryInputStyle, &styles, nullptr) != nullptr || styles == nullptr)
        return false;
    XIMStyle* end = styles->supported_styles + styles->count_styles;
    const bool offered = std::find(styles->supported_styles, end, wanted) != end;
    XFree(styles);
    return offered;
}

XFontSet createFontSet(Display* display) {
    char** missingCharsets = nullptr;
    int missingCount = 0;
    char* defaultText = nullptr;
    XFontSet fontSet = XCreateFontSet(display, fontSetNames, &missingCharsets, &missingCount, &defaultText);
    if (missingCharsets != nullptr) XFreeStringList(missingCharsets);
    return fontSet;
}

XIC createOverTheSpot(XIM inputMethod, Window window, XFontSet fontSet) {
    XPoint spot{0, 0};
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &spot, XNFontSet, fontSet, nullptr);
    if (preedit == nullptr) return nullptr;
    XIC context = state.createIC(inputMethod, XNInputStyle, overTheSpotStyle, XNClientWindow, window,
                                 XNFocusWindow, window, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
    return context;
}

// GLFW's context: on the spot where the input method can (x11_preedit.cpp), then over the
// spot, otherwise as GLFW asked.
XIC takeOver(XIM inputMethod, Window window, const Attributes& asked) {
    InputContext taken{nullptr, window, XDisplayOfIM(inputMethod), nullptr, false};
    if (offersStyle(inputMethod, x11_preedit::onTheSpotStyle))
        taken.context = x11_preedit::createContext(state.createIC, inputMethod, window);
    if (taken.context == nullptr && offersStyle(inputMethod, overTheSpotStyle)) {
        taken.fontSet = createFontSet(taken.display);
        if (taken.fontSet != nullptr) taken.context = createOverTheSpot(inputMethod, window, taken.fontSet);
        if (taken.context == nullptr && taken.fontSet != nullptr) {
            XFreeFontSet(taken.display, taken.fontSet);
            taken.fontSet = nullptr;
        }
    }
    taken.followsCaret = taken.context != nullptr;
    if (taken.context == nullptr) taken.context = createAsAsked(inputMethod, asked);
    if (taken.context != nullptr) state.glfwContext = taken;
    return taken.context;
}

// ---- The spot: where the GUI library's text caret is

// The library gives the caret's left edge (less one pixel) and the top of its line, in the
// window's pixels; the spot is where composed text starts on its baseline, here the bottom of
// the caret's line.
void moveSpot(int x, int y) {
    if (!state.glfwContext.followsCaret) return;
    auto coordinate = [](int value) { return static_cast<short>(std::clamp(value, -32768, 32767)); };
    const int lineHeight = static_cast<int>(ImGui::GetFontSize());
    XPoint spot{coordinate(x), coordinate(y + lineHeight)};
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
    if (preedit == nullptr) return;
    XSetICValues(state.glfwContext.context, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
}

bool isKeyEventOf(const XEvent* event, Window window) {
    return (event->type == KeyPress || event->type == KeyRelease) && event->xkey.window == window;
}

}  // namespace

// ---- In the order of the window's life: GLFW creates its context, the application attaches
// the GUI library's caret to it, events pass through the input method, GLFW destroys it

extern "C" XIC XCreateIC(XIM inputMethod, ...) {
    lookUp(state.createIC, "XCreateIC");
    va_list arguments;
    va_start(arguments, inputMethod);
    const Attributes attributes = readAttributes(arguments);
    va_end(arguments);
    if (state.createIC == nullptr || !attributes.complete) return nullptr;

    Window window = None;
    if (state.glfwContext.context == nullptr && isGlfwRequest(attributes, window) &&
        isInGlfw(__builtin_return_address(0)))
        return takeOver(inputMethod, window, attributes);
    return createAsAsked(inputMethod, attributes);
}

namespace platform {

void attachInputMethod(GLFWwindow* window) {
    if (!state.glfwContext.followsCaret || state.glfwContext.window != glfwGetX11Window(window)) return;
    ImGui::GetIO().ImeSetInputScreenPosFn = moveSpot;
}

const Composition& composition(GLFWwindow*) { return x11_preedit::composition(); }

void commitComposition(GLFWwindow* window) {
    if (state.glfwContext.context != nullptr && state.glfwContext.window == glfwGetX11Window(window))
        x11_preedit::commit(state.glfwContext.context);
}

}  // namespace platform

extern "C" Bool XFilterEvent(XEvent* event, Window window) {
    lookUp(state.filterEvent, "XFilterEvent");
    if (state.filterEvent == nullptr) return False;
    const Bool filtered = state.filterEvent(event, window);
    if (filtered && state.glfwContext.context != nullptr && isKeyEventOf(event, state.glfwContext.window))
        event->xany.window = None;  // GLFW drops it, as it drops events of unknown windows
    return filtered;
}

extern "C" void XDestroyIC(XIC context) {
    lookUp(state.destroyIC, "XDestroyIC");
    if (state.destroyIC != nullptr) state.destroyIC(context);
    if (context != state.glfwContext.context) return;
    if (state.glfwContext.fontSet != nullptr) XFreeFontSet(state.glfwContext.display, state.glfwContext.fontSet);
    state.glfwContext = {};
}
