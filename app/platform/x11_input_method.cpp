// corvel_test: the X input method of GLFW's window (Linux/X11)
// Requires: libX11 (and libxcb's headers) and glibc's dlsym/dladdr; GLFW 3.3 linked against
// libX11, or GLFW 3.4 with x11_xlib_entry_points.cpp; Dear ImGui.
//
// Why this is here: GLFW opens the X input method (XIM) and gives its window an input
// context, but it does not expose that context, it asks only for the root-window style (the
// input method's windows stay at a corner of the program's window, never at the text caret),
// and it reports every key press and release to its key callback, even those that XFilterEvent
// handed to the input method. A Return, BackSpace, arrow or Escape meant for a composition
// then reaches the text field as well: it ends editing, deletes committed text, moves the
// caret or reverts the field. And GLFW 3.3 opens the input method once, in glfwInit, with no
// destroy callback and no instantiate callback: when the input method's server ends (a
// restart after a settings change, an update, a crash), Xlib frees the input method and its
// contexts, and GLFW's next key press calls Xutf8LookupString on the freed context and
// crashes; an input method started after the program is never taken up. (GLFW 3.4 has both
// callbacks, and the rest as 3.3.)
//
// Implemented: the Xlib functions GLFW calls for its input method, defined by the program
// itself. GLFW 3.3's calls reach them through the dynamic linker (an executable's exported
// symbols come first in the lookup), GLFW 3.4's through its look-ups by name, which
// x11_xlib_entry_points.cpp answers with them; each passes the call on to Xlib's own one
// (dlsym with RTLD_NEXT, which finds the libX11 the program links):
//  - XOpenIM, when GLFW opens the input method: GLFW gets a handle of this layer's own, and
//    keeps it for its whole life. Behind it stands the input method its locale modifiers name
//    (XMODIFIERS), with a destroy callback (XNDestroyCallback), while that is there; while it
//    is not (it has ended, or it was not running at start), Xlib's local input method, as
//    when none is named, and an instantiate callback (XRegisterIMInstantiateCallback) waits
//    for the named one. When neither can be opened, GLFW gets no input method, as from Xlib.
//  - XCreateIC, when GLFW asks for its window's context with that handle: the window's context
//    is created on the live input method, and GLFW gets a context handle of this layer's own.
//    It is created again, the same way, on each input method that becomes the live one. Where
//    the input method offers the on-the-spot style (XIMPreeditCallbacks), the context is
//    created in that style, with the preedit callbacks of x11_preedit.cpp and a spot location,
//    and the GUI draws the composition; otherwise where it offers the over-the-spot style
//    (XIMPreeditPosition), in that style, with a spot location and a font set; otherwise, or
//    when both fail, as GLFW asked.
//  - XGetIMValues, XGetICValues, XSetICFocus, XUnsetICFocus, Xutf8LookupString, XDestroyIC and
//    XCloseIM with one of GLFW's handles go to the live object behind it. With none behind it
//    the call fails as Xlib's fails, or does nothing; GLFW's handles never reach Xlib. The
//    window's focus is kept, and a new context gets it, with the caret's spot.
//  - XFilterEvent: a key press or release of that window that the input method took is handed
//    back with no window (None), so that GLFW drops it as it drops the events of destroyed
//    windows. Keys the input method does not use come back to the program as events of their
//    own, which XFilterEvent lets through, and GLFW reports them as usual. A commit arrives as
//    text through GLFW's character callback, however many frames after its key it comes.
//    Xlib reports the input method's end and return from inside XFilterEvent (the server's
//    window destroyed, the root window's XIM_SERVERS changed), which GLFW calls for every
//    event; the contexts are changed once Xlib's own filtering is done. No thread, no polling.
//    Before a key of the window is filtered, a destruction of the server's window already
//    queued behind it is taken in first, so that the key goes to the stand-in, not to the
//    destroyed window. The keys GLFW has seen pressed are noted: once the named input method
//    has ended, those up on the keyboard get their releases (put at the head of the queue), as
//    a release handed to the ending server never comes back. A commit that Xlib takes for a key
//    of the user (its record of the keys it made lost, libX11 1.8) is let through to GLFW.
//  - Before Xlib opens the named input method (XOpenIM, and the instantiate callback's trial
//    opening on a change of XIM_SERVERS), its server is asked first whether it answers, for
//    a bounded time (namedServerAnswers): Xlib itself waits for the answer for ever. One that
//    does not answer in time is not opened, and the stand-in stays the live input method.
//  - XIfEvent, with which Xlib waits for the server's answers: while Xlib opens the named
//    input method or creates the window's context, and in every wait of its transport for the
//    server's messages (a key's answer among them), the server is asked again at each
//    interval that passes without the answer, which wakes an fcitx5 that left the request
//    aside. A wait of the transport ends once the server's end is seen, as a failed read.
//    Other calls go to Xlib's own.
//  - xcb_wait_for_event, with which Xlib's own XIfEvent reads events: where libX11 binds its
//    XIfEvent calls inside itself (Ubuntu links it with -Bsymbolic-functions), the transport's
//    waits never reach the stand-in above, and one for a server that has ended is ended here.
//  - Each server met (before Xlib opens it, or tries it on a change of XIM_SERVERS) is named to
//    x11_error_filter.cpp, which drops the X errors about its client's resources: Xlib's
//    requests to the windows of a server that has just ended.
// And platform::attachInputMethod: the GUI library's caret position (io.ImeSetInputScreenPosFn)
// becomes the context's spot location, the bottom of the caret's line, so that the input
// method shows its composition and candidates just below the caret; it is handed over again
// after each drawing of ibus's composition, for its panel (handOverSpotAfterDrawing).
// platform::composition and platform::commitComposition: the on-the-spot record, and the live
// context's reset (XmbResetIC). platform::commitUnanswered: the wait for the input method's
// answer to that reset (x11_preedit.cpp); Xutf8LookupString tells it of text from GLFW's context.
//
// Relies on GLFW 3.3 as Debian and Ubuntu build it (3.3.8, 3.3.10), or GLFW 3.4 (Debian 13,
// Ubuntu 26.04), whichever the program is built against or finds at run time:
//  - GLFW 3.3 linked against libX11 and calling it through the dynamic linker; GLFW 3.4
//    loading libX11 itself and looking its functions up with dlsym, from its own shared
//    object (x11_xlib_entry_points.cpp). A GLFW that does neither never reaches these
//    definitions; GLFW then holds no handle of this layer's, attachInputMethod does nothing,
//    and the program has GLFW's own behaviour, as where the input method offers neither style.
//  - opening the input method once, from its own library, with XOpenIM(display, NULL, NULL,
//    NULL) after XSetLocaleModifiers(""), and using what it got only through the functions
//    above (XGetIMValues for its styles, XCreateIC, XGetICValues for the filter events, the
//    focus calls, Xutf8LookupString, XDestroyIC, XCloseIM at glfwTerminate). GLFW 3.4 opens it
//    from its instantiate callback and sets its destroy callback (XSetIMValues):
//    x11_xlib_entry_points.cpp calls the former at once and drops the latter;
//  - asking for its window's context with exactly (XNInputStyle: XIMPreeditNothing |
//    XIMStatusNothing, XNClientWindow: w, XNFocusWindow: w), and with GLFW 3.4 its
//    XNDestroyCallback after them, which is never called. Other calls with GLFW's input
//    method handle are passed on to the live input method unchanged; calls of other libraries
//    (GTK's XIM module, say) are passed on to Xlib unchanged.
//  - finding its window from the event's window (XFindContext) after XFilterEvent, and
//    dropping the events of windows it does not know.
// And on Xlib (libX11 1.8): its input method code waits for a server's answers with XIfEvent,
// called through the dynamic linker (Debian) or inside libX11, whose XIfEvent then reads the
// events with libxcb's xcb_wait_for_event, called through the dynamic linker (Ubuntu), with
// predicates in libX11 itself that take a message of the transport whatever its window; its
// transport fails a read on an event that is no message of its own, and a connection on one
// that is no ClientMessage (modules/im/ximcp/imTrX.c);
// a server's end is seen when its window (the selection owner, whose destruction Xlib
// selects) is destroyed, and Xlib then calls the destroy callback, frees the contexts without
// XDestroyIC and frees the input method; the local input method is opened with the locale
// modifier @im=none; the instantiate callback is called again after an input method of the
// same modifiers has ended.
//
// Known limits: one window's context is taken over (the program has one); keys that Xlib
// hands to the server in the moment the server ends (typing on while it ends) are lost, their
// presses and characters (their releases are made up), or come back as plain keys (ibus sends
// back a key it is still working on as it ends); Xlib's wait for the selection's
// answer as it opens a server (its LOCALES, its TRANSPORT) is not bounded, should the server
// end right between the layer's question and Xlib's; a server that stops answering keys and
// stays there (stopped) holds the program up until it goes; a composition under
// way when the server ends is lost with it (what was committed stays); when the window's
// context cannot be created at all at start, GLFW goes on without one and later input methods
// are not taken up; an Xlib call with more than 16 attributes fails (no caller comes near); a
// server that does not answer within the bound holds the program up that long, at its start
// or when it is announced, and is then left alone: one silent at the start is not taken up
// later, one announced while the program runs is taken up at its next announcement. Where
// libX11 binds its own XIfEvent calls inside itself (Ubuntu), a wait is ended only by the
// server's end, not by asking again: an fcitx5 that left a request aside is not woken there.
#include "platform.h"
// Ahead of Xlib's headers: Dear ImGui 1.92's imgui.h undefines Xlib's Status.
#include "gui_version_seams.h"
#include "x11_input_method.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "imgui.h"
#include "x11_error_filter.h"
#include "x11_preedit.h"

namespace {

// Xlib's own functions, looked up past the program's definitions.
struct XlibFunctions {
    XIM (*openIM)(Display*, XrmDatabase, char*, char*) = nullptr;
    Status (*closeIM)(XIM) = nullptr;
    char* (*getIMValues)(XIM, ...) = nullptr;
    XIC (*createIC)(XIM, ...) = nullptr;
    char* (*getICValues)(XIC, ...) = nullptr;
    void (*setICFocus)(XIC) = nullptr;
    void (*unsetICFocus)(XIC) = nullptr;
    int (*utf8LookupString)(XIC, XKeyPressedEvent*, char*, int, KeySym*, Status*) = nullptr;
    Bool (*filterEvent)(XEvent*, Window) = nullptr;
    int (*ifEvent)(Display*, XEvent*, Bool (*)(Display*, XEvent*, XPointer), XPointer) = nullptr;
    void (*destroyIC)(XIC) = nullptr;
};

constexpr XIMStyle rootWindowStyle = XIMPreeditNothing | XIMStatusNothing;
constexpr XIMStyle overTheSpotStyle = XIMPreeditPosition | XIMStatusNothing;
// The over-the-spot style needs a font set; input methods draw with fonts of their own.
constexpr const char* fontSetNames = "-*-*-medium-r-normal--16-*-*-*-*-*-*-*,*";
constexpr const char* localInputMethod = "@im=none";
constexpr std::size_t maxAttributes = 16;

// The live context of GLFW's window.
struct WindowContext {
    XIC context = nullptr;
    XFontSet fontSet = nullptr;  // the over-the-spot style's; null in the other styles
    bool followsCaret = false;   // has a spot location: the on-the-spot and over-the-spot styles
};

// What GLFW's handles stand for. The handles are the addresses of the two tags.
struct InputMethodState {
    XlibFunctions xlib;
    char inputMethodTag = 0;
    char contextTag = 0;
    bool glfwHolds = false;  // GLFW has the input method handle
    Display* display = nullptr;
    XIM named = nullptr;    // the input method the locale modifiers name, while it is there
    Window namedWindow = None;  // its server's window, whose destruction tells its end
    Atom transportAtoms[2] = {None, None};  // _XIM_PROTOCOL and _XIM_XCONNECT, once they exist
    XIM standIn = nullptr;  // Xlib's local input method, opened once the named one was missing
    bool watching = false;  // the instantiate callback is registered
    Window askingWindow = None;  // where the named server's answers come
    bool namedSilent = false;    // its server did not answer within the bound
    int waitingForServer = 0;    // Xlib is waiting for the named server (WaitingForServer)
    // Reported by Xlib from inside its event filtering, acted on once that is done
    bool namedEnded = false;
    bool namedStarted = false;
    Window window = None;  // GLFW's window, once its context was created
    bool focused = false;
    XPoint spot{0, 0};
    WindowContext live;
    std::bitset<256> keysDown;  // keys of the window whose press GLFW got, and not yet the release
    Time lastKeyTime = CurrentTime;
    bool releasesDue = false;  // the named input method has ended: keys left down get their release
    unsigned long failedReads = 0;  // Xlib's waits for a server ended as failed reads
    bool filtering = false;         // Xlib's XFilterEvent runs, called by this layer's
    bool failedReadSent = false;    // the failed read for libxcb's wait is on its way
};
InputMethodState state;

XIM inputMethodHandle() { return reinterpret_cast<XIM>(&state.inputMethodTag); }
XIC contextHandle() { return reinterpret_cast<XIC>(&state.contextTag); }

XIM liveMethod() { return state.named != nullptr ? state.named : state.standIn; }

template <class Function>
void lookUp(Function& function, const char* name) {
    if (function == nullptr) function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// ---- The variable arguments of Xlib's calls

// The name and value pairs, up to the null name, each value read as Xlib reads it (XPointer).
// words holds them in order, then null words to its end.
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

template <class Function, class Object, std::size_t... index>
auto callWithWords(Function function, Object object, char* const* words, std::index_sequence<index...>) {
    return function(object, words[index]...);
}

template <class Function, class Object>
auto callAsAsked(Function function, Object object, const Attributes& attributes) {
    return callWithWords(function, object, attributes.words, std::make_index_sequence<2 * maxAttributes + 1>());
}

// The get-values calls' answer for what cannot be asked: the first name, as Xlib names the
// first attribute it could not get.
char* refused(const Attributes& attributes) {
    static char nothing[] = "";
    return attributes.count > 0 ? attributes.words[0] : nothing;
}

// A get-values call with one of GLFW's handles, on the live object behind it (Xlib's function,
// when it was found).
template <class Object>
char* getValuesOfLive(char* (*function)(Object, ...), Object live, const Attributes& attributes) {
    if (function == nullptr || !attributes.complete || live == nullptr) return refused(attributes);
    return callAsAsked(function, live, attributes);
}

bool hasAttribute(const Attributes& attributes, std::size_t index, const char* name, std::uintptr_t value) {
    return std::strcmp(attributes.words[2 * index], name) == 0 &&
           reinterpret_cast<std::uintptr_t>(attributes.words[2 * index + 1]) == value;
}

// GLFW's request: the root-window style, its window as both client and focus window, and from
// GLFW 3.4 a destroy callback, which is never called: Xlib never destroys GLFW's handle.
bool isGlfwRequest(const Attributes& attributes, Window& window) {
    if (attributes.count != 3 && (attributes.count != 4 || std::strcmp(attributes.words[6], XNDestroyCallback) != 0))
        return false;
    window = reinterpret_cast<std::uintptr_t>(attributes.words[3]);
    return hasAttribute(attributes, 0, XNInputStyle, rootWindowStyle) &&
           hasAttribute(attributes, 1, XNClientWindow, window) &&
           hasAttribute(attributes, 2, XNFocusWindow, window);
}

// Whether two addresses lie in the same shared object.
bool inSameObject(const void* address, const void* other) {
    Dl_info first{}, second{};
    return address != nullptr && other != nullptr && dladdr(address, &first) != 0 && dladdr(other, &second) != 0 &&
           first.dli_fbase == second.dli_fbase;
}

// Whether code at this address lies in the shared object that holds GLFW.
bool isInGlfw(void* address) { return inSameObject(address, dlsym(RTLD_DEFAULT, "glfwCreateWindow")); }

// ---- A server that does not answer

// The input method the locale modifiers name (@im=NAME): NAME, empty when none is named.
std::string namedMethod() {
    const char* modifiers = XSetLocaleModifiers(nullptr);
    const char* name = modifiers != nullptr ? std::strstr(modifiers, "@im=") : nullptr;
    if (name == nullptr) return {};
    name += std::strlen("@im=");
    return std::string(name, std::strcspn(name, "@"));
}

// The selection of the named input method's server, @server=NAME, as Xlib finds it. None when
// no input method is named.
Atom namedSelection() {
    const std::string name = namedMethod();
    if (name.empty()) return None;
    return XInternAtom(state.display, ("@server=" + name).c_str(), True);
}

// The named input method's server, as Xlib first asks it: its selection, with an owner, and
// the target LOCALES. Both None where Xlib would ask nothing (no input method named, its server
// not running, no server ever made the atom).
struct ServerQuestion {
    Atom selection = None;
    Atom locales = None;
};

ServerQuestion namedServerQuestion() {
    const Atom selection = namedSelection();
    if (selection == None || XGetSelectionOwner(state.display, selection) == None) return {};
    const Atom locales = XInternAtom(state.display, "LOCALES", True);
    return locales != None ? ServerQuestion{selection, locales} : ServerQuestion{};
}

// Asks the server for its locales, as Xlib asks (uim-xim answers only a request for them into
// a property of that name); its answer comes to this layer's window.
void ask(const ServerQuestion& question) {
    if (question.selection == None) return;
    if (state.askingWindow == None)
        state.askingWindow = XCreateWindow(state.display, DefaultRootWindow(state.display), 0, 0, 1, 1, 0,
                                           CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
    XConvertSelection(state.display, question.selection, question.locales, question.locales, state.askingWindow,
                      CurrentTime);
    XFlush(state.display);
}

bool answered(const ServerQuestion& question) {
    XEvent answer;
    while (XCheckTypedWindowEvent(state.display, state.askingWindow, SelectionNotify, &answer))
        if (answer.xselection.selection == question.selection) return true;
    return false;
}

// fcitx5 (5.0.21) now and then leaves a request unanswered in its first moments: the request
// has reached it, and it takes it up only once another event comes in for it. Xlib waits for
// the answer for ever (XIfEvent), as it opens the input method (XOpenIM, and the instantiate
// callback's trial opening on each change of XIM_SERVERS) and creates a context; the program
// then hung at its start, or when fcitx5 came back while it ran. Two workarounds, which rely
// on a server answering a request once the next one comes in:
//  - namedServerAnswers: before Xlib opens the input method, the server is asked the question
//    Xlib asks first, again at each interval, until an answer comes or the bound has passed.
//    One that does not answer in time (stopped, or stuck in its start) is not opened.
//  - While Xlib waits for the server (a WaitingForServer scope, and any wait of its transport
//    for the server's messages, a key's answer among them), the server is asked again at each
//    interval that passes with nothing for the program (XIfEvent below): that new request
//    wakes it.
constexpr auto askingInterval = std::chrono::milliseconds(250);
constexpr auto answerBound = std::chrono::seconds(10);
using Clock = std::chrono::steady_clock;

// Waits until answer() holds or the deadline has passed, calling ask() at each interval that
// passes; whether it holds. The X connection is watched meanwhile.
template <class Answer, class Ask>
bool waitAsking(Answer answer, Ask ask, Clock::time_point deadline) {
    auto next = Clock::now() + askingInterval;
    while (!answer()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        if (now >= next) {
            ask();
            next = now + askingInterval;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(next, deadline) - now);
        pollfd connection{ConnectionNumber(state.display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(wait.count()));
    }
    return true;
}

bool namedServerAnswers() {
    const ServerQuestion question = namedServerQuestion();
    if (question.selection == None) return true;
    ask(question);
    if (waitAsking([&] { return answered(question); }, [&] { ask(question); }, Clock::now() + answerBound))
        return true;
    state.namedSilent = true;
    return false;
}

class WaitingForServer {
public:
    WaitingForServer() { ++state.waitingForServer; }
    ~WaitingForServer() { --state.waitingForServer; }
    WaitingForServer(const WaitingForServer&) = delete;
    WaitingForServer& operator=(const WaitingForServer&) = delete;
};

// ---- The window's context: on the spot or over the spot where the input method can,
// otherwise as GLFW asks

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
    XPoint spot = state.spot;
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &spot, XNFontSet, fontSet, nullptr);
    if (preedit == nullptr) return nullptr;
    XIC context = state.xlib.createIC(inputMethod, XNInputStyle, overTheSpotStyle, XNClientWindow, window,
                                      XNFocusWindow, window, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
    return context;
}

// The window's context on an input method: GLFW's first request and every input method that
// becomes the live one go through here.
WindowContext createWindowContext(XIM inputMethod, Window window) {
    WindowContext created;
    if (offersStyle(inputMethod, x11_preedit::onTheSpotStyle))
        created.context = x11_preedit::createContext(state.xlib.createIC, inputMethod, window, state.spot);
    if (created.context == nullptr && offersStyle(inputMethod, overTheSpotStyle)) {
        created.fontSet = createFontSet(state.display);
        if (created.fontSet != nullptr) created.context = createOverTheSpot(inputMethod, window, created.fontSet);
        if (created.context == nullptr && created.fontSet != nullptr) {
            XFreeFontSet(state.display, created.fontSet);
            created.fontSet = nullptr;
        }
    }
    created.followsCaret = created.context != nullptr;
    if (created.context == nullptr)
        created.context = state.xlib.createIC(inputMethod, XNInputStyle, rootWindowStyle, XNClientWindow, window,
                                              XNFocusWindow, window, nullptr);
    return created;
}

// The live context for GLFW's window, with the events it filters selected, the window's focus
// and the caret's spot.
void createLiveContext() {
    if (state.window == None || liveMethod() == nullptr) return;
    const WaitingForServer waiting;
    state.live = createWindowContext(liveMethod(), state.window);
    if (state.live.context == nullptr) return;
    unsigned long filtered = 0;
    XWindowAttributes attributes{};
    if (XGetICValues(state.live.context, XNFilterEvents, &filtered, nullptr) == nullptr &&
        XGetWindowAttributes(state.display, state.window, &attributes) != 0)
        XSelectInput(state.display, state.window, attributes.your_event_mask | static_cast<long>(filtered));
    if (state.focused) state.xlib.setICFocus(state.live.context);
}

void releaseFontSet() {
    if (state.live.fontSet != nullptr) XFreeFontSet(state.display, state.live.fontSet);
    state.live.fontSet = nullptr;
}

void destroyLiveContext() {
    if (state.live.context != nullptr) state.xlib.destroyIC(state.live.context);
    releaseFontSet();
    state.live = {};
}

// ---- The input methods behind GLFW's handle

void onNamedStarted(Display*, XPointer, XPointer) { state.namedStarted = true; }

// Its server's window: the owner of the selection. None when no input method is named or its
// server is not running.
Window namedServerWindow() {
    const Atom selection = namedSelection();
    return selection != None ? XGetSelectionOwner(state.display, selection) : None;
}

// The named server's window, as Xlib is about to talk to it: its end ends Xlib's waits for it,
// and errors about its client's resources are dropped from now on, after its end too.
void meetNamedServer() {
    state.namedWindow = namedServerWindow();
    x11_error_filter::dropErrorsAboutClientOf(state.display, state.namedWindow);
}

// Opens the named input method, with its destroy callback.
void openNamed() {
    if (!namedServerAnswers()) return;
    state.namedSilent = false;
    meetNamedServer();
    const WaitingForServer waiting;
    state.named = state.xlib.openIM(state.display, nullptr, nullptr, nullptr);
    if (state.named == nullptr) return;
    XIMCallback destroyed{nullptr, x11_input_method::inputMethodDestroyed};
    XSetIMValues(state.named, XNDestroyCallback, &destroyed, nullptr);
}

// Xlib's local input method, as when no input method is named: the locale modifiers name it
// for the moment of opening it, then are what they were. Xlib appends XMODIFIERS to the
// program's modifiers, so the program's part is what comes before it.
void openStandIn() {
    if (state.standIn != nullptr) return;
    const char* current = XSetLocaleModifiers(nullptr);
    const char* user = std::getenv("XMODIFIERS");
    std::string programModifiers = current != nullptr ? current : "";
    const std::size_t userLength = user != nullptr ? std::strlen(user) : 0;
    if (programModifiers.size() >= userLength &&
        programModifiers.compare(programModifiers.size() - userLength, userLength, user != nullptr ? user : "") == 0)
        programModifiers.resize(programModifiers.size() - userLength);
    if (XSetLocaleModifiers(localInputMethod) == nullptr) return;
    state.standIn = state.xlib.openIM(state.display, nullptr, nullptr, nullptr);
    XSetLocaleModifiers(programModifiers.c_str());
}

// Xlib calls onNamedStarted when an input method of the program's modifiers can be opened:
// at once when it already can, then after each one that ended. Not while the named server is
// silent: Xlib's trial opening would wait for it for ever.
void watchForNamed() {
    if (state.watching || state.namedSilent) return;
    const WaitingForServer waiting;
    state.watching = XRegisterIMInstantiateCallback(state.display, nullptr, nullptr, nullptr, onNamedStarted,
                                                    nullptr) != False;
}

void stopWatching() {
    if (state.watching)
        XUnregisterIMInstantiateCallback(state.display, nullptr, nullptr, nullptr, onNamedStarted, nullptr);
    state.watching = false;
}

// The named input method has ended: Xlib has freed it and the window's context with it, and
// the composition under way is gone with them.
void takeUpStandIn() {
    releaseFontSet();
    state.live = {};
    state.releasesDue = true;
    x11_preedit::forget();
    openStandIn();
    createLiveContext();
    watchForNamed();
}

// An input method of the program's modifiers is there: it becomes the live one.
void takeUpNamed() {
    if (state.named != nullptr) return;
    openNamed();
    if (state.named == nullptr) {  // gone again: wait for the next one
        stopWatching();
        watchForNamed();
        return;
    }
    destroyLiveContext();
    createLiveContext();
}

// What Xlib reported while it filtered events.
void actOnReports() {
    if (state.namedEnded) {
        state.namedEnded = false;
        takeUpStandIn();
    }
    if (state.namedStarted) {
        state.namedStarted = false;
        takeUpNamed();
    }
}

// ---- The spot: where the GUI library's text caret is

// The spot given to the live context, in the styles that follow the caret.
void handOverSpot() {
    if (!state.live.followsCaret) return;
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &state.spot, nullptr);
    if (preedit == nullptr) return;
    XSetICValues(state.live.context, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
}

// The library gives the caret's left edge (less one pixel) and the top of its line, in the
// window's pixels; the spot is where composed text starts on its baseline, here the bottom of
// the caret's line. It is kept for contexts created later.
void moveSpot(int x, int y) {
    auto coordinate = [](int value) { return static_cast<short>(std::clamp(value, -32768, 32767)); };
    const int lineHeight = static_cast<int>(ImGui::GetFontSize());
    state.spot = XPoint{coordinate(x), coordinate(y + lineHeight)};
    handOverSpot();
}

// Whether the live input method is the named one, and its name is name.
bool liveMethodNamed(const char* name) { return state.named != nullptr && namedMethod() == name; }

// ibus 1.5.32's GTK panel (ibus-ui-gtk3 built with Wayland support, as Debian 13's is) makes a
// second candidate window for X11 programs as it shows its first list, and that window starts
// at the screen's corner: the spot handed over before went to the first one, and the panel
// places its window anew only when it updates the list. Handed over again once the input
// method has drawn the composition (as it does at each key of a conversion), the spot reaches
// the new window too, which places the list by it when it shows or updates it. For ibus only:
// uim-xim, given the spot again from inside Xlib's filtering, takes no key after the first.
// Relies on ibus passing on every spot it gets, the same one again included. Limit: the panel
// places its window as it sizes it, not when a spot comes: a spot that reaches it only after
// it has shown the first list (a busy machine) places the list at the next key's update.
void handOverSpotAfterDrawing() {
    if (x11_preedit::takeDrawn() && liveMethodNamed("ibus")) handOverSpot();
}

// A change of the root window's XIM_SERVERS: Xlib's instantiate callback then tries to open
// the named input method.
bool isServersChange(const XEvent* event) {
    return state.watching && event->type == PropertyNotify &&
           event->xproperty.window == DefaultRootWindow(state.display) &&
           event->xproperty.atom == XInternAtom(state.display, "XIM_SERVERS", True);
}

// Xlib's filtering of that change, in which its trial opening waits for the named server.
Bool filterServersChange(XEvent* event, Window window) {
    meetNamedServer();
    const WaitingForServer waiting;
    return state.xlib.filterEvent(event, window);
}

bool isKeyEventOf(const XEvent* event, Window window) {
    return (event->type == KeyPress || event->type == KeyRelease) && event->xkey.window == window;
}

// ---- Commits that Xlib takes for keys of the user (libX11 1.8's fabricated serial)

// Xlib hands a server's commit to the program as a KeyPress of keycode 0, which no key of a
// keyboard has, put back at the head of the queue; it notes one such key it made (its serial,
// modules/im/ximcp/imDefLkup.c, _XimFabricateSerial) and lets that through when it comes to
// XFilterEvent. When it makes a second one before the first has come (a key sent back and a
// commit read in the same wait for the server, as ibus answers a program kept busy), it
// prints "Tried to fabricate a wrong key event", keeps only the second, and takes the first
// for a key of the user: it hands it to the server, and GLFW never looks its text up. The
// commit was lost. Xlib taking such a key (filtered, or lost with the server) is that fault:
// it is let through, and GLFW's Xutf8LookupString then reads the commit Xlib holds for it.
bool isCommitOfXlib(const XEvent* event) { return event->type == KeyPress && event->xkey.keycode == 0; }

// A key handed to a server that has ended is sent to its destroyed window, and Xlib's error
// for that ends the program. The keys that came before the server's end was seen are still
// queued before its destruction: that is taken in first, so that they go to the stand-in.
void seeServerEnd() {
    XEvent destroyed;
    if (state.named == nullptr || state.namedWindow == None ||
        !XCheckTypedWindowEvent(state.display, state.namedWindow, DestroyNotify, &destroyed))
        return;
    state.xlib.filterEvent(&destroyed, None);
    actOnReports();
}

// ---- Keys whose release went to a server as it ended

// A key that the input method does not use comes back from its server as an event of its own,
// which GLFW reports: its press, then its release. A release handed to a server that ends
// before it sends the key back is lost (with ibus, Xlib does not wait for the answer to a
// release), and GLFW, and the GUI with it, held the key down for good: a Control left down so
// turned the next "x" into Ctrl+X, which cuts the field's whole text. The keys that GLFW has
// seen pressed are noted; once the named input method has ended, each of them that is up on
// the keyboard gets its release, put at the head of the event queue.
void noteKeySeen(const XKeyEvent& key) {
    if (key.keycode < state.keysDown.size()) state.keysDown.set(key.keycode, key.type == KeyPress);
    state.lastKeyTime = key.time;
}

bool isUp(const char (&keyboard)[32], unsigned int keycode) { return (keyboard[keycode / 8] & (1 << (keycode % 8))) == 0; }

// Puts the releases due at the head of the queue, before the key event next, when there is one;
// whether any was put there.
bool releaseKeysLeftDown(const XEvent* next) {
    if (!state.releasesDue) return false;
    state.releasesDue = false;
    if (state.keysDown.none() || state.window == None) return false;
    char keyboard[32] = {};
    XQueryKeymap(state.display, keyboard);
    XEvent release{};
    XKeyEvent& key = release.xkey;
    int windowX = 0, windowY = 0;
    Window child = None;
    XQueryPointer(state.display, state.window, &key.root, &child, &key.x_root, &key.y_root, &windowX, &windowY,
                  &key.state);
    key.type = KeyRelease;
    key.send_event = True;
    key.display = state.display;
    key.window = state.window;
    key.time = state.lastKeyTime;
    key.same_screen = True;
    bool released = false;
    for (unsigned int keycode = 0; keycode < state.keysDown.size(); ++keycode) {
        if (!state.keysDown.test(keycode) || !isUp(keyboard, keycode)) continue;
        if (!released && next != nullptr) XPutBackEvent(state.display, const_cast<XEvent*>(next));
        key.keycode = keycode;
        key.x = windowX;
        key.y = windowY;
        XPutBackEvent(state.display, &release);
        state.keysDown.reset(keycode);
        released = true;
    }
    return released;
}

// ---- Xlib's waits for a server that has ended

// Xlib's transport to a server (modules/im/ximcp/imTrX.c of libX11) waits in XIfEvent, with
// predicates of its own, for the server's answer to its connection (_XimXConnect) and for each
// message it reads (_XimXRead). A server that ends meanwhile sends nothing more, and Xlib
// waited for ever: a key forwarded to uim or fcitx5 as it ended (both answer every key) held
// the program up for good. Such a wait now ends once the server's end is seen: its window's
// destruction queued (Xlib selects it once connected), or, at each interval, its selection
// owned by another window or by none. Xlib then gets an event that it takes for a failed read
// and goes on as after any failed exchange with the server: the request fails (the context or
// the input method is not created; a key comes back unfiltered, and is dropped as the keys
// lost in the server's end are). The destruction stays queued, and Xlib's filter reports the
// end (the destroy callback) as always. This relies on Xlib's predicates taking a message of
// the transport (a ClientMessage of _XIM_PROTOCOL or of _XIM_XCONNECT) whatever its window,
// and on what _XimXConnect and _XimXGetReadData do with the events below.
enum class ServerWait { none, connection, message };

// Which wait this is: the predicate, when it is Xlib's own, is asked about a message of each kind.
ServerWait serverWaitOf(Display* display, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer argument) {
    if (display != state.display || state.namedWindow == None ||
        !inSameObject(reinterpret_cast<const void*>(predicate), reinterpret_cast<const void*>(state.xlib.ifEvent)))
        return ServerWait::none;
    constexpr std::pair<ServerWait, const char*> kinds[] = {{ServerWait::message, "_XIM_PROTOCOL"},
                                                            {ServerWait::connection, "_XIM_XCONNECT"}};
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        Atom& atom = state.transportAtoms[i];
        if (atom == None) atom = XInternAtom(display, kinds[i].second, True);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.display = display;
        message.xclient.format = 8;
        message.xclient.message_type = atom;
        if (atom != None && predicate(display, &message, argument)) return kinds[i].first;
    }
    return ServerWait::none;
}

// What Xlib takes for a failed read: for its connection, an event that is no ClientMessage
// (the server's window destroyed); for a message, a ClientMessage of no atom, which
// _XimXGetReadData takes for no message of the transport's.
XEvent failedRead(ServerWait wait) {
    XEvent event{};
    if (wait == ServerWait::connection) {
        event.xdestroywindow.type = DestroyNotify;
        event.xdestroywindow.event = event.xdestroywindow.window = state.namedWindow;
    } else {
        event.xclient.type = ClientMessage;
        event.xclient.format = 8;
    }
    event.xany.display = state.display;
    return event;
}

Bool notesServerEnd(Display*, XEvent* event, XPointer seen) {
    if (event->type == DestroyNotify && event->xdestroywindow.window == state.namedWindow)
        *reinterpret_cast<bool*>(seen) = true;
    return False;
}

// Whether the destruction of the server's window is queued; the queue stays as it is.
bool serverEndQueued() {
    bool seen = false;
    XEvent unused;
    XCheckIfEvent(state.display, &unused, notesServerEnd, reinterpret_cast<XPointer>(&seen));
    return seen;
}

}  // namespace

namespace x11_input_method {

Handles glfwHandles() { return {inputMethodHandle(), contextHandle()}; }

XIM liveInputMethod(XIM inputMethod) { return inputMethod == inputMethodHandle() ? liveMethod() : inputMethod; }

XIC liveContext(XIC context) { return context == contextHandle() ? state.live.context : context; }

void holdHandles(Display* display, XIM inputMethod, XIC context, Window window) {
    state.glfwHolds = true;
    state.display = display;
    state.named = inputMethod;
    state.window = window;
    state.live = WindowContext{context, nullptr, false};
}

void inputMethodDestroyed(XIM, XPointer, XPointer) {
    state.named = nullptr;
    state.live.context = nullptr;
    state.namedEnded = true;
}

}  // namespace x11_input_method

// ---- In the order of the program's life: GLFW opens the input method and creates its
// window's context, the application attaches the GUI library's caret to it, events pass
// through the input method, GLFW destroys the context and closes the input method

extern "C" XIM XOpenIM(Display* display, XrmDatabase database, char* name, char* className) {
    lookUp(state.xlib.openIM, "XOpenIM");
    if (state.xlib.openIM == nullptr) return nullptr;
    if (state.glfwHolds || !isInGlfw(__builtin_return_address(0)))
        return state.xlib.openIM(display, database, name, className);
    lookUp(state.xlib.createIC, "XCreateIC");
    lookUp(state.xlib.setICFocus, "XSetICFocus");
    lookUp(state.xlib.destroyIC, "XDestroyIC");
    lookUp(state.xlib.closeIM, "XCloseIM");
    if (state.xlib.createIC == nullptr || state.xlib.setICFocus == nullptr || state.xlib.destroyIC == nullptr ||
        state.xlib.closeIM == nullptr)
        return state.xlib.openIM(display, database, name, className);

    state.display = display;
    openNamed();
    if (state.named == nullptr) {
        openStandIn();
        if (state.standIn == nullptr) return nullptr;
        watchForNamed();
        actOnReports();
    }
    state.glfwHolds = true;
    return inputMethodHandle();
}

extern "C" char* XGetIMValues(XIM inputMethod, ...) {
    lookUp(state.xlib.getIMValues, "XGetIMValues");
    va_list arguments;
    va_start(arguments, inputMethod);
    const Attributes attributes = readAttributes(arguments);
    va_end(arguments);
    return getValuesOfLive(state.xlib.getIMValues, x11_input_method::liveInputMethod(inputMethod), attributes);
}

extern "C" XIC XCreateIC(XIM inputMethod, ...) {
    lookUp(state.xlib.createIC, "XCreateIC");
    va_list arguments;
    va_start(arguments, inputMethod);
    const Attributes attributes = readAttributes(arguments);
    va_end(arguments);
    XIM live = x11_input_method::liveInputMethod(inputMethod);
    if (state.xlib.createIC == nullptr || !attributes.complete || live == nullptr) return nullptr;

    Window window = None;
    if (inputMethod == inputMethodHandle() && state.window == None && isGlfwRequest(attributes, window)) {
        state.window = window;
        createLiveContext();
        if (state.live.context != nullptr) return contextHandle();
        state.window = None;
        return nullptr;
    }
    return callAsAsked(state.xlib.createIC, live, attributes);
}

extern "C" char* XGetICValues(XIC context, ...) {
    lookUp(state.xlib.getICValues, "XGetICValues");
    va_list arguments;
    va_start(arguments, context);
    const Attributes attributes = readAttributes(arguments);
    va_end(arguments);
    return getValuesOfLive(state.xlib.getICValues, x11_input_method::liveContext(context), attributes);
}

namespace platform {

void attachInputMethod(GLFWwindow* window) {
    if (!state.glfwHolds || state.window == None || state.window != glfwGetX11Window(window)) return;
    gui_version_seams::setImeSpotHandler(moveSpot);
}

const Composition& composition(GLFWwindow*) { return x11_preedit::composition(); }

void commitComposition(GLFWwindow* window) {
    if (state.live.context != nullptr && state.window == glfwGetX11Window(window))
        x11_preedit::commit(state.live.context);
}

bool commitUnanswered(GLFWwindow*) { return x11_preedit::resetUnanswered(); }

}  // namespace platform

extern "C" Bool XFilterEvent(XEvent* event, Window window) {
    lookUp(state.xlib.filterEvent, "XFilterEvent");
    if (state.xlib.filterEvent == nullptr) return False;
    const bool keyOfWindow = isKeyEventOf(event, state.window);
    if (keyOfWindow) seeServerEnd();
    if (keyOfWindow && releaseKeysLeftDown(event)) {  // the key comes again after the releases
        event->xany.window = None;
        return True;
    }
    const bool serversChange = isServersChange(event);
    if (serversChange && !namedServerAnswers()) return False;  // kept from Xlib's trial opening
    const unsigned long failedBefore = state.failedReads;
    if (keyOfWindow && state.transportAtoms[0] == None)  // for a failed read of libxcb's waits
        state.transportAtoms[0] = XInternAtom(state.display, "_XIM_PROTOCOL", True);
    state.filtering = !serversChange;
    const Bool filtered = serversChange ? filterServersChange(event, window) : state.xlib.filterEvent(event, window);
    state.filtering = state.failedReadSent = false;
    actOnReports();
    handOverSpotAfterDrawing();
    const bool lost = keyOfWindow && state.failedReads != failedBefore;  // its request failed with the server's end
    const bool commitTaken = keyOfWindow && isCommitOfXlib(event) && (filtered || lost);
    if (keyOfWindow && !commitTaken && ((filtered && state.live.context != nullptr) || lost))
        event->xany.window = None;  // GLFW drops it, as it drops events of unknown windows
    if (isKeyEventOf(event, state.window)) noteKeySeen(event->xkey);
    releaseKeysLeftDown(nullptr);
    return !commitTaken && (filtered || lost);
}

extern "C" int XIfEvent(Display* display, XEvent* event, Bool (*predicate)(Display*, XEvent*, XPointer),
                        XPointer argument) {
    lookUp(state.xlib.ifEvent, "XIfEvent");
    const ServerWait wait = serverWaitOf(display, predicate, argument);
    const bool asking = display == state.display && (state.waitingForServer > 0 || wait != ServerWait::none);
    if (wait == ServerWait::none && !asking)
        return state.xlib.ifEvent != nullptr ? state.xlib.ifEvent(display, event, predicate, argument) : 0;
    bool arrived = false, ended = false;
    waitAsking(
        [&] {  // the destruction looked for first: the answer read meanwhile is then seen at once
            const bool endQueued = wait != ServerWait::none && serverEndQueued();
            arrived = XCheckIfEvent(display, event, predicate, argument) != False;
            ended = ended || (!arrived && endQueued);
            return arrived || ended;
        },
        [&] {
            if (asking) ask(namedServerQuestion());
            if (wait != ServerWait::none && namedServerWindow() != state.namedWindow) ended = true;
        },
        Clock::time_point::max());
    if (!arrived) {
        *event = failedRead(wait);
        ++state.failedReads;
    }
    return 0;
}

// ---- The same waits where libX11 calls its own XIfEvent inside itself
// Ubuntu links libX11 with -Bsymbolic-functions: the transport's XIfEvent calls stay inside
// libX11 and never reach the stand-in above. That XIfEvent reads each event with libxcb's
// xcb_wait_for_event, which libX11 calls through the dynamic linker; this definition is found
// first. While Xlib's XFilterEvent runs for this layer, such a wait is the transport's for the
// named server (nothing else there waits for an event), and it ends once the server's window
// is seen to be gone (its destruction read, or, at each interval, the window no longer there):
// a ClientMessage of _XIM_PROTOCOL is sent to GLFW's window, naming a property that no window
// of the transport has, which _XimXGetReadData takes for a failed read (the property's read
// finds nothing). Every other wait is libxcb's own. This relies on the transport's predicate
// taking a message of its protocol atom whatever its window (modules/im/ximcp/imTrX.c).
namespace {

struct XcbFunctions {
    xcb_generic_event_t* (*waitForEvent)(xcb_connection_t*) = nullptr;
    xcb_generic_event_t* (*pollForEvent)(xcb_connection_t*) = nullptr;
    int (*fileDescriptor)(xcb_connection_t*) = nullptr;
    xcb_void_cookie_t (*sendEvent)(xcb_connection_t*, uint8_t, xcb_window_t, uint32_t, const char*) = nullptr;
    int (*flush)(xcb_connection_t*) = nullptr;
    xcb_get_window_attributes_cookie_t (*getAttributes)(xcb_connection_t*, xcb_window_t) = nullptr;
    xcb_get_window_attributes_reply_t* (*getAttributesReply)(xcb_connection_t*, xcb_get_window_attributes_cookie_t,
                                                             xcb_generic_error_t**) = nullptr;
};
XcbFunctions xcb;

bool isServerEnd(const xcb_generic_event_t& event) {
    return (event.response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
           reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == state.namedWindow;
}

bool serverWindowGone(xcb_connection_t* connection) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb.getAttributesReply(connection, xcb.getAttributes(connection, static_cast<xcb_window_t>(state.namedWindow)), &error);
    const bool gone = reply == nullptr;
    std::free(reply);
    std::free(error);
    return gone;
}

void sendFailedRead(xcb_connection_t* connection) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(state.window);
    message.type = static_cast<xcb_atom_t>(state.transportAtoms[0]);
    message.data.data32[0] = 0;                                               // no bytes
    message.data.data32[1] = static_cast<uint32_t>(state.transportAtoms[0]);  // a property no window has
    xcb.sendEvent(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb.flush(connection);
    state.failedReadSent = true;
    ++state.failedReads;
}

}  // namespace

extern "C" xcb_generic_event_t* xcb_wait_for_event(xcb_connection_t* connection) {
    lookUp(xcb.waitForEvent, "xcb_wait_for_event");
    const bool serverWait = state.filtering && !state.failedReadSent && state.namedWindow != None &&
                            state.window != None && state.transportAtoms[0] != None;
    if (!serverWait || xcb.waitForEvent == nullptr) return xcb.waitForEvent != nullptr ? xcb.waitForEvent(connection) : nullptr;
    lookUp(xcb.pollForEvent, "xcb_poll_for_event");
    lookUp(xcb.fileDescriptor, "xcb_get_file_descriptor");
    lookUp(xcb.sendEvent, "xcb_send_event");
    lookUp(xcb.flush, "xcb_flush");
    lookUp(xcb.getAttributes, "xcb_get_window_attributes");
    lookUp(xcb.getAttributesReply, "xcb_get_window_attributes_reply");
    for (;;) {
        if (xcb_generic_event_t* event = xcb.pollForEvent(connection)) {
            if (isServerEnd(*event)) sendFailedRead(connection);  // read after the destruction
            return event;
        }
        pollfd readable{xcb.fileDescriptor(connection), POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(askingInterval.count()));
        if (ready == 0 && serverWindowGone(connection)) {
            sendFailedRead(connection);
            return xcb.waitForEvent(connection);
        }
        if (ready < 0 && errno != EINTR) return xcb.waitForEvent(connection);
    }
}

extern "C" void XSetICFocus(XIC context) {
    lookUp(state.xlib.setICFocus, "XSetICFocus");
    if (context == contextHandle()) state.focused = true;
    XIC live = x11_input_method::liveContext(context);
    if (state.xlib.setICFocus != nullptr && live != nullptr) state.xlib.setICFocus(live);
}

extern "C" void XUnsetICFocus(XIC context) {
    lookUp(state.xlib.unsetICFocus, "XUnsetICFocus");
    if (context == contextHandle()) {
        state.focused = false;
        state.keysDown.reset();  // GLFW releases every key when its window loses the focus
    }
    XIC live = x11_input_method::liveContext(context);
    if (state.xlib.unsetICFocus != nullptr && live != nullptr) state.xlib.unsetICFocus(live);
}

extern "C" int Xutf8LookupString(XIC context, XKeyPressedEvent* event, char* buffer, int bytes, KeySym* keysym,
                                 Status* status) {
    lookUp(state.xlib.utf8LookupString, "Xutf8LookupString");
    XIC live = x11_input_method::liveContext(context);
    if (state.xlib.utf8LookupString != nullptr && live != nullptr) {
        const int length = state.xlib.utf8LookupString(live, event, buffer, bytes, keysym, status);
        if (context == contextHandle() && status != nullptr && (*status == XLookupChars || *status == XLookupBoth))
            x11_preedit::noteText();
        return length;
    }
    if (status != nullptr) *status = XLookupNone;
    return 0;
}

extern "C" void XDestroyIC(XIC context) {
    lookUp(state.xlib.destroyIC, "XDestroyIC");
    if (context != contextHandle()) {
        if (state.xlib.destroyIC != nullptr) state.xlib.destroyIC(context);
        return;
    }
    destroyLiveContext();
    state.window = None;
    state.focused = false;
}

extern "C" Status XCloseIM(XIM inputMethod) {
    lookUp(state.xlib.closeIM, "XCloseIM");
    if (inputMethod != inputMethodHandle()) return state.xlib.closeIM != nullptr ? state.xlib.closeIM(inputMethod) : False;
    destroyLiveContext();
    stopWatching();
    for (XIM* opened : {&state.named, &state.standIn}) {
        if (*opened != nullptr) state.xlib.closeIM(*opened);
        *opened = nullptr;
    }
    if (state.askingWindow != None) XDestroyWindow(state.display, state.askingWindow);
    state.askingWindow = None;
    state.namedSilent = false;
    state.glfwHolds = false;
    state.window = None;
    state.namedEnded = state.namedStarted = false;
    state.keysDown.reset();
    state.releasesDue = false;
    return True;
}
