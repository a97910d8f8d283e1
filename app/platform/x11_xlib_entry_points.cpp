// corvel_test: the Xlib entry points through which GLFW reaches the input method layer (Linux/X11)
// Requires: glibc's dlsym, dlvsym and dladdr; libX11, linked by the program; the input method
// layer (x11_input_method.cpp), whose Xlib functions the program defines and exports.
//
// Why this is here: x11_input_method.cpp stands in for the Xlib functions GLFW calls for its
// input method. How GLFW's calls reach those definitions depends on how GLFW calls Xlib:
//  - GLFW 3.3 (Debian 12's 3.3.8, Ubuntu 24.04's 3.3.10) is linked against libX11 and calls it
//    through the dynamic linker: the program's exported definitions come first in the look-up.
//    Nothing in this file is used.
//  - GLFW 3.4 (Debian 13, Ubuntu 26.04) needs only libc: it loads libX11 itself
//    (dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) and looks each function up by name
//    (dlsym(module, name), its posix_module.c). That libX11 is the one the program links, and
//    the dynamic linker's look-ups never see the program's definitions. So the program defines
//    dlsym: a look-up made from the shared object that holds GLFW, for one of the names below,
//    gets the layer's function in place of libX11's own; every other look-up, from any library,
//    is the real dlsym's. GLFW 3.4 also waits for its input method with an instantiate callback
//    and asks for destroy callbacks; for those calls this file has the entry points of its own
//    below, so that GLFW 3.4 opens the input method once, at initialisation, as GLFW 3.3 does,
//    and holds the layer's handles for its whole life. Its error handler calls
//    (XSetErrorHandler, around a few requests) get the error filter's (x11_error_filter.cpp), as
//    GLFW 3.3's calls do through the dynamic linker.
//  - A GLFW that does neither (linked into the program, or calling libX11 in another way):
//    the layer is never reached, GLFW holds no handle of the layer's, platform::attachInputMethod
//    does nothing, and the program has GLFW's own behaviour, saying nothing, as on an input
//    method without the styles the layer uses.
// The layer's own look-ups of Xlib's functions (dlsym(RTLD_NEXT, name) from the program) pass
// through here to the real dlsym and find the libX11 the program links, with GLFW 3.4 too.
//
// What passing a look-up on costs other libraries (Mesa, GTK, fontconfig, the sanitizer
// runtimes all call dlsym): a compare of the name's first letter; for names that start with X
// a compare with the table's names; for those, two dladdr and two look-ups of the real dlsym.
// The real dlsym is then reached by a jump, not a call, so that it sees the caller's own
// return address: RTLD_NEXT and RTLD_DEFAULT are resolved relative to the object that calls,
// and would otherwise be relative to the program (a sanitizer runtime's RTLD_NEXT look-ups of
// the functions it intercepts would then find its own, and its start crash). The compilers with
// a guaranteed tail call (clang, GCC 15) are asked for it, clang with this file built without
// exceptions (see the macros below); GCC 12 to 14 make the same jump as a sibling call at -O2,
// which the function asks for; the real dlsym's type is noexcept and the table's look-up is
// not inlined, either of which would otherwise keep the call a call. dlsym runs before the
// sanitizer runtimes are set up (they look their own functions up with it), so nothing it runs
// is instrumented.
//
// Known limits: glibc only; the real dlsym is glibc's (GLIBC_2.34, or GLIBC_2.2.5 before 2.34
// on x86-64); look-ups through dlvsym are passed by, as GLFW makes none; only GLFW's look-ups
// of the names below are redirected, whichever module they name; the jump is checked by the
// sanitizer builds' start, not by a test of its own.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

#include "x11_input_method.h"

namespace {

// ---- The entry points GLFW 3.4 looks up beside the layer's

// GLFW 3.4 sets one value at a time, its destroy callback. GLFW's handle outlives every input
// method behind it, so that callback is never called; other input methods get the value.
char* setInputMethodValues(XIM inputMethod, ...) {
    va_list arguments;
    va_start(arguments, inputMethod);
    char* name = va_arg(arguments, char*);
    XPointer value = name != nullptr ? va_arg(arguments, XPointer) : nullptr;
    const char* next = name != nullptr ? va_arg(arguments, char*) : nullptr;
    va_end(arguments);
    if (name == nullptr) return nullptr;
    if (next != nullptr) return name;  // refused, as Xlib names the first value it could not set
    if (inputMethod != x11_input_method::glfwHandles().inputMethod)
        return XSetIMValues(inputMethod, name, value, nullptr);
    return std::strcmp(name, XNDestroyCallback) == 0 ? nullptr : name;
}

// GLFW 3.4 opens its input method from an instantiate callback, which Xlib calls at once when
// an input method can be opened. The layer's handle always can: GLFW opens it now, as GLFW 3.3
// does in glfwInit, and never needs to hear of another. Where the layer gave GLFW no handle of
// its own, Xlib gets the callback, and GLFW goes on as its own.
Bool registerInstantiateCallback(Display* display, XrmDatabase database, char* name, char* className,
                                 XIDProc callback, XPointer clientData) {
    callback(display, clientData, nullptr);
    if (x11_input_method::liveInputMethod(x11_input_method::glfwHandles().inputMethod) != nullptr) return True;
    return XRegisterIMInstantiateCallback(display, database, name, className, callback, clientData);
}

// At glfwTerminate: whatever Xlib holds of GLFW's callback goes; the layer's own stays until
// GLFW closes its input method.
Bool unregisterInstantiateCallback(Display* display, XrmDatabase database, char* name, char* className,
                                   XIDProc callback, XPointer clientData) {
    return XUnregisterIMInstantiateCallback(display, database, name, className, callback, clientData);
}

// ---- The table: what GLFW's look-ups get in place of libX11's functions

struct EntryPoint {
    const char* name;
    void* function;
};

template <class Function>
void* entry(Function function) {
    return reinterpret_cast<void*>(function);
}

const EntryPoint entryPoints[] = {
    {"XOpenIM", entry(&XOpenIM)},
    {"XGetIMValues", entry(&XGetIMValues)},
    {"XSetIMValues", entry(&setInputMethodValues)},
    {"XRegisterIMInstantiateCallback", entry(&registerInstantiateCallback)},
    {"XUnregisterIMInstantiateCallback", entry(&unregisterInstantiateCallback)},
    {"XCreateIC", entry(&XCreateIC)},
    {"XGetICValues", entry(&XGetICValues)},
    {"XFilterEvent", entry(&XFilterEvent)},
    {"XSetICFocus", entry(&XSetICFocus)},
    {"XUnsetICFocus", entry(&XUnsetICFocus)},
    {"Xutf8LookupString", entry(&Xutf8LookupString)},
    {"XDestroyIC", entry(&XDestroyIC)},
    {"XCloseIM", entry(&XCloseIM)},
    {"XSetErrorHandler", entry(&XSetErrorHandler)},
};

// ---- The look-up

using Dlsym = void* (*)(void*, const char*) noexcept;

// Read and written with the compiler's atomic built-ins: a library's function (std::atomic's,
// say) would be instrumented, and run before the sanitizer runtimes are set up.
struct EntryPointsState {
    Dlsym realDlsym = nullptr;
};
EntryPointsState state;

#define CORVEL_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))

CORVEL_UNINSTRUMENTED Dlsym realDlsym() noexcept {
    Dlsym real = __atomic_load_n(&state.realDlsym, __ATOMIC_RELAXED);
    if (real != nullptr) return real;
    void* found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (found == nullptr) found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    real = reinterpret_cast<Dlsym>(found);
    __atomic_store_n(&state.realDlsym, real, __ATOMIC_RELAXED);
    return real;
}

CORVEL_UNINSTRUMENTED const EntryPoint* entryPointNamed(const char* name) {
    if (name[0] != 'X') return nullptr;
    for (const EntryPoint& entryPoint : entryPoints)
        if (std::strcmp(entryPoint.name, name) == 0) return &entryPoint;
    return nullptr;
}

CORVEL_UNINSTRUMENTED const void* objectHolding(const void* address) {
    Dl_info info{};
    return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// The layer's function, for GLFW's look-up of a function the module has; otherwise null. Not
// inlined: its local record would keep dlsym from jumping to the real one.
CORVEL_UNINSTRUMENTED __attribute__((noinline)) void* layerFunction(void* module, const char* name, const void* caller) {
    const EntryPoint* entryPoint = entryPointNamed(name);
    if (entryPoint == nullptr) return nullptr;
    const void* glfw = objectHolding(realDlsym()(RTLD_DEFAULT, "glfwInit"));
    if (glfw == nullptr || objectHolding(caller) != glfw || realDlsym()(module, name) == nullptr) return nullptr;
    return entryPoint->function;
}

}  // namespace

// The jump to the real dlsym. dlsym is noexcept (<dlfcn.h> declares it __THROW), and with C++
// exceptions on, clang (14 to 21) wraps a noexcept function's body in a scope that ends the
// program on an exception, which a guaranteed tail call cannot skip ("cannot compile this tail
// call skipping over cleanups yet", at every optimisation level, sanitizers or not). So this
// file is built without exceptions (CMakeLists.txt): it throws none and calls nothing that
// does, and the scope is not made.
#if defined(__clang__) && defined(__cpp_exceptions)
#error "x11_xlib_entry_points.cpp is built with -fno-exceptions: clang cannot jump from its noexcept dlsym otherwise"
#elif defined(__clang__)
#define CORVEL_TAIL_CALL [[clang::musttail]]
#define CORVEL_SIBLING_CALLS
#elif __GNUC__ >= 15
#define CORVEL_TAIL_CALL [[gnu::musttail]]
#define CORVEL_SIBLING_CALLS
#else
#define CORVEL_TAIL_CALL
#define CORVEL_SIBLING_CALLS __attribute__((optimize("O2", "optimize-sibling-calls")))
#endif

extern "C" CORVEL_UNINSTRUMENTED CORVEL_SIBLING_CALLS void* dlsym(void* __restrict module,
                                                                   const char* __restrict name) noexcept {
    if (void* function = layerFunction(module, name, __builtin_return_address(0))) return function;
    CORVEL_TAIL_CALL return realDlsym()(module, name);
}
