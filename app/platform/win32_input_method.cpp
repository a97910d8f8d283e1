// corvel_test: the IME of GLFW's window (Windows)
// Requires: imm32 and user32; GLFW 3.3 or 3.4 (glfwGetWin32Window); Dear ImGui built with its
// Windows IME function (IMGUI_ENABLE_WIN32_DEFAULT_IME_FUNCTIONS, scripts/windows/build.sh).
//
// Why this is here: GLFW (3.3 and 3.4) gives no hook for the IME's messages. Its window
// procedure hands them all to DefWindowProcW, which passes them to the IME's own window: the IME
// then shows the composition in a window of its own over the program's, and the program never
// learns what is being composed, so the text field cannot draw it.
//
// Implemented:
//  - platform::attachInputMethod: GLFW's window procedure is subclassed (SetWindowLongPtrW,
//    GWLP_WNDPROC). Every message but these goes on to GLFW's procedure unchanged
//    (CallWindowProcW):
//     - WM_IME_SETCONTEXT: passed on without ISC_SHOWUICOMPOSITIONWINDOW, so that the IME
//       shows no composition window of its own;
//     - WM_IME_STARTCOMPOSITION and WM_IME_ENDCOMPOSITION: the composition is emptied (and,
//       at its end, Wine's completed text forgotten); not passed on, as the program draws the
//       composition itself;
//     - WM_IME_COMPOSITION: the composition is read again from the window's input context,
//       whichever parts the message names: its text (GCS_COMPSTR), one attribute per UTF-16
//       unit (GCS_COMPATTR) and its cursor (GCS_CURSORPOS, in UTF-16 units), kept as UTF-8
//       text with one mark per character and the caret in characters (ime_composition.h).
//       Passed on only when it carries a result (GCS_RESULTSTR): DefWindowProcW sends the
//       result as WM_IME_CHAR, whose default posts WM_CHAR, which GLFW reports as typed
//       characters, as it did before this file. Nothing of a result is read here, so nothing
//       is doubled or lost;
//     - WM_NCDESTROY: GLFW's procedure is put back and the composition forgotten; passed on.
//  - the GUI library's caret position (gui_version_seams::setImeSpotHandlerAfterLibrary): the
//    library's own Windows function runs first (the composition window at the caret,
//    CFS_FORCE_POSITION), then the candidate window is placed below the caret's line, the line
//    itself kept free (ImmSetCandidateWindow, CFS_EXCLUDE).
//  - platform::composition, and platform::commitComposition: the IME completes the
//    composition (ImmNotifyIME NI_COMPOSITIONSTR CPS_COMPLETE) and sends its result as above,
//    whose characters are then taken from the window's queue and handed to GLFW at once;
//    under Wine only the composition's own part is completed and the X input method is then
//    reset (Wine 8's completion, below). platform::commitUnanswered: never, as the commit is
//    complete when commitComposition returns.
//
// Relies on GLFW 3.3 or 3.4 as built by scripts/windows/build.sh: its window's procedure is its
// class's (from Dear ImGui 1.89.5 the GLFW backend's, which passes every message on to it), it
// finds its window by a window property (GetPropW), not by its procedure, it turns WM_CHAR into
// character events and drops the key messages the IME took (VK_PROCESSKEY).
//
// Known limits: one window's IME is followed (the program has one). Under Wine 8, whose IME
// passes an X input method's composition on: every character comes as ATTR_INPUT (a Reading
// mark, the clause being converted is not told apart), and the candidate window does not
// follow ImmSetCandidateWindow: it stays where the X input method puts it.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <imm.h>
#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gui_version_seams.h"
#include "ime_composition.h"
#include "imgui.h"

namespace {

struct InputMethodState {
    HWND window = nullptr;                         // GLFW's window, while it is subclassed
    WNDPROC glfwProcedure = nullptr;               // GLFW's own window procedure
    bool resetAfterCompleting = false;             // Wine's completion, below
    std::u16string staleTail;                      // Wine's completed text, below
    platform::Composition composition;
};
InputMethodState state;

// Wine 8's completion. Its IME (winex11) mirrors an X input method's composition, and
// CPS_COMPLETE commits the mirror's text but leaves the X input method's own composition in
// place: the next key extends it, and the next commit brings the completed text again. Under
// Wine the completion is therefore followed by CPS_CANCEL, which resets the X input method's
// context (XmbResetIC) and throws away what the reset returns, text the completion has
// committed already.
// The mirror (winex11's xim.c) is emptied only when the X input method ends a composition,
// which uim does not do on a reset: its next composition is drawn into the mirror from its
// start, and the completed text stays behind it (か, then 日本語 completed before it, comes as
// か日本語). The program cannot reach the mirror, so it leaves that tail out: the completed
// text is kept (staleTail) and cut from the end of every composition that ends with it, until
// a composition ends or one no longer ends with it. A completion with a tail in place first
// sets the window's composition (SCS_SETSTR) to the part before the tail, so that only that
// part is committed.
// The workaround relies on Wine's IME sending the completion's messages before ImmNotifyIME
// returns, on its SCS_SETSTR replacing what CPS_COMPLETE commits, and on ntdll exporting
// wine_get_version under Wine only.
bool runsUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ---- The composition, as the window's input context holds it

static_assert(platform::imeInput == ATTR_INPUT && platform::imeTargetConverted == ATTR_TARGET_CONVERTED &&
              platform::imeConverted == ATTR_CONVERTED && platform::imeTargetNotConverted == ATTR_TARGET_NOTCONVERTED &&
              platform::imeInputError == ATTR_INPUT_ERROR && platform::imeFixedConverted == ATTR_FIXEDCONVERTED);

// One part of the window's composition (GCS_COMPSTR, GCS_COMPATTR) in units of its kind.
template <class Unit>
std::vector<Unit> compositionPart(HIMC context, DWORD part) {
    const LONG bytes = ImmGetCompositionStringW(context, part, nullptr, 0);
    if (bytes <= 0) return {};
    std::vector<Unit> units(static_cast<std::size_t>(bytes) / sizeof(Unit));
    ImmGetCompositionStringW(context, part, units.data(), static_cast<DWORD>(units.size() * sizeof(Unit)));
    return units;
}

// The number of units of the window's composition that are its own: all but Wine's completed
// text behind it (above), which is forgotten once a composition does not end with it.
std::size_t withoutStaleTail(const std::vector<char16_t>& text) {
    const std::u16string_view whole(text.data(), text.size());
    const std::size_t tail = state.staleTail.size();
    if (whole.size() >= tail && whole.substr(whole.size() - tail) == state.staleTail) return whole.size() - tail;
    state.staleTail.clear();
    return whole.size();
}

void readComposition(HWND window) {
    HIMC context = ImmGetContext(window);
    if (context == nullptr) {
        state.composition = {};
        return;
    }
    const LONG cursor = ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
    const std::vector<char16_t> text = compositionPart<char16_t>(context, GCS_COMPSTR);
    const std::vector<std::uint8_t> attributes = compositionPart<std::uint8_t>(context, GCS_COMPATTR);
    const std::size_t own = withoutStaleTail(text);
    state.composition = platform::imeComposition({text.data(), own},
                                                 {attributes.data(), std::min(own, attributes.size())}, cursor);
    ImmReleaseContext(window, context);
}

// ---- The window procedure in front of GLFW's

LRESULT passOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(state.glfwProcedure, window, message, wParam, lParam);
}

LRESULT CALLBACK inputMethodProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_IME_SETCONTEXT:
            return passOn(window, message, wParam, lParam & ~static_cast<LPARAM>(ISC_SHOWUICOMPOSITIONWINDOW));
        case WM_IME_STARTCOMPOSITION:
            state.composition = {};
            return 0;
        case WM_IME_ENDCOMPOSITION:
            state.composition = {};
            state.staleTail.clear();
            return 0;
        case WM_IME_COMPOSITION:
            readComposition(window);
            return (lParam & GCS_RESULTSTR) != 0 ? passOn(window, message, wParam, lParam) : 0;
        case WM_NCDESTROY: {
            const WNDPROC glfwProcedure = state.glfwProcedure;
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(glfwProcedure));
            state = {};
            return CallWindowProcW(glfwProcedure, window, message, wParam, lParam);
        }
        default:
            return passOn(window, message, wParam, lParam);
    }
}

// ---- The candidate window below the caret's line

// The library gives the caret's left edge (less one pixel) and the top of its line, in the
// window's client pixels; the line is the current font's size high, to the nearest pixel.
void placeImeWindows(int x, int y) {
    HIMC context = ImmGetContext(state.window);
    if (context == nullptr) return;
    const int bottom = y + static_cast<int>(std::lround(ImGui::GetFontSize()));
    CANDIDATEFORM candidates{};
    candidates.dwIndex = 0;
    candidates.dwStyle = CFS_EXCLUDE;
    candidates.ptCurrentPos = POINT{x, bottom};
    candidates.rcArea = RECT{x, y, x + 1, bottom};
    ImmSetCandidateWindow(context, &candidates);
    ImmReleaseContext(state.window, context);
}

// Wine's completion (above): only the composition's own part committed, the X input method
// reset, and the mirror's text kept as the tail of the compositions to come.
void completeUnderWine(HIMC context) {
    std::vector<char16_t> mirror = compositionPart<char16_t>(context, GCS_COMPSTR);
    const std::size_t own = withoutStaleTail(mirror);
    if (own < mirror.size()) {
        state.staleTail.clear();
        ImmSetCompositionStringW(context, SCS_SETSTR, mirror.data(), static_cast<DWORD>(own * sizeof(char16_t)),
                                 nullptr, 0);
    }
    ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
    ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    state.staleTail.assign(mirror.begin(), mirror.end());
}

// The characters of a completion's result, which the IME's default handling posts (WM_IME_CHAR,
// then WM_CHAR), handed to GLFW now rather than at the next frame's events: the text field
// takes them in the frame of the click that completed it, before the click takes it out of
// editing, whichever widget the click is for.
void deliverPostedCharacters() {
    MSG message;
    while (PeekMessageW(&message, state.window, WM_IME_CHAR, WM_IME_CHAR, PM_REMOVE) ||
           PeekMessageW(&message, state.window, WM_CHAR, WM_CHAR, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

}  // namespace

// ---- In the order of the window's life

namespace platform {

void attachInputMethod(GLFWwindow* window) {
    HWND handle = glfwGetWin32Window(window);
    if (handle == nullptr || state.window != nullptr) return;
    state.window = handle;
    state.resetAfterCompleting = runsUnderWine();
    state.glfwProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inputMethodProcedure)));
    gui_version_seams::setImeSpotHandlerAfterLibrary(placeImeWindows);
}

const Composition& composition(GLFWwindow*) { return state.composition; }

void commitComposition(GLFWwindow*) {
    if (state.window == nullptr || state.composition.text.empty()) return;
    HIMC context = ImmGetContext(state.window);
    if (context == nullptr) return;
    if (state.resetAfterCompleting) {
        completeUnderWine(context);
    } else {
        ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
    }
    ImmReleaseContext(state.window, context);
    deliverPostedCharacters();
}

// The commit's characters were handed to GLFW inside commitComposition.
bool commitUnanswered(GLFWwindow*) { return false; }

}  // namespace platform
