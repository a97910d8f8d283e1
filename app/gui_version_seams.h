// corvel_test: the few places where the supported Dear ImGui and GLFW versions differ
// Requires: Dear ImGui 1.86 (Debian 12), 1.90.1 (Debian 13, Ubuntu 24.04) or 1.92.2b (Ubuntu
// 26.04) with its internal header; GLFW 3.3.8, 3.3.10 or 3.4.
//
// Implemented: each difference between those versions that the program's own code meets, as a
// small named function or type, so that no other file tests a library version:
//  - the input method's spot: the handler the library calls when its text caret moves, and the
//    caret position it hands on (1.86: io.ImeSetInputScreenPosFn and the context's
//    PlatformImePos; 1.87 to 1.90: io.SetPlatformImeDataFn and PlatformImeData; from 1.91.1:
//    the platform IO's Platform_SetImeDataFn), in place of the library's own function or after
//    it;
//  - the edited text field's text, caret and scroll (1.86, 1.90.1: UTF-16 text, the caret in
//    characters, ScrollX; 1.92.2b: UTF-8 text since 1.91.2, the caret in bytes, Scroll);
//  - a combo box's pick of the entry already chosen (1.86: Combo reports it; from 1.89.7: only
//    a change);
//  - a mouse press held back for a frame (1.86: the IO record's buttons; from 1.87: the
//    library's input queue);
//  - a font's size as it was added (1.86, 1.90.1: FontSize; 1.92.2b: LegacySize, as fonts are
//    drawn at any size);
//  - the atlas build's start, which in 1.90.1 also rounds every font's size down to whole
//    pixels (1.86 keeps the sizes as added);
//  - a value cut to whole pixels (1.86: IM_FLOOR; from 1.90: IM_TRUNC);
//  - the count of the library's live allocations in the current context (1.86: the IO record's
//    MetricsActiveAllocations; 1.90.1, 1.92.2b: the context's DebugAllocInfo);
//  - a window's saved settings, looked up by the window's ID (1.86: FindWindowSettings; 1.90.1,
//    1.92.2b: FindWindowSettingsByID);
//  - whether a table column's saved settings hide it (1.86, 1.90.1: "Visible" kept in one
//    unsigned bit; from 1.91.9b: two signed bits, -1 for none saved);
//  - the window system GLFW runs on (GLFW 3.3: X11 on Linux, fixed at build time; GLFW 3.4:
//    chosen at glfwInit, asked for here by the version found at run time).
//
// Known limits: one GUI context at a time for the spot handler (the program has one); only the
// versions above are built and tested: each threshold lies between the versions it separates,
// at the release whose changelog names the change where it does.
#pragma once

#include <array>
#include <cfloat>
#include <cstring>
#include <string>

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_internal.h"

namespace gui_version_seams {

// ---- The input method's spot
// The handler gets the top left of the caret's line (its left edge less one pixel), in screen
// pixels, whenever that position changes, as 1.86 calls io.ImeSetInputScreenPosFn.
using ImeSpotHandler = void (*)(int x, int y);

namespace detail {
// The library's own function of the current GUI context that the spot reaches (on Windows, the
// one that places the IME's windows), with the arguments it takes.
#if IMGUI_VERSION_NUM >= 19110
using LibraryImeFunction = void (*)(ImGuiContext*, ImGuiViewport*, ImGuiPlatformImeData*);
inline LibraryImeFunction& libraryImeFunction() { return ImGui::GetPlatformIO().Platform_SetImeDataFn; }
#elif IMGUI_VERSION_NUM >= 18700
using LibraryImeFunction = void (*)(ImGuiViewport*, ImGuiPlatformImeData*);
inline LibraryImeFunction& libraryImeFunction() { return ImGui::GetIO().SetPlatformImeDataFn; }
#else
using LibraryImeFunction = ImeSpotHandler;
inline LibraryImeFunction& libraryImeFunction() { return ImGui::GetIO().ImeSetInputScreenPosFn; }
#endif

struct ImeSpotForwarding {
    ImeSpotHandler handler = nullptr;
    LibraryImeFunction library = nullptr;  // run first, where kept
    ImVec2 last{FLT_MAX, FLT_MAX};         // nothing handed on yet
};
inline ImeSpotForwarding imeSpotForwarding;

#if IMGUI_VERSION_NUM >= 18700
// 1.86 puts the spot at (1, 1) in every frame in which no text field is edited; from 1.87 the
// record keeps the last caret and only clears WantVisible.
inline ImVec2 spotOf(const ImGuiPlatformImeData& data) { return data.WantVisible ? data.InputPos : ImVec2(1.0f, 1.0f); }

// The library calls with the whole input-method record whenever any of it changed: only a
// moved spot reaches the handler, as in 1.86.
inline void forwardImeSpot(const ImGuiPlatformImeData& data) {
    ImeSpotForwarding& forwarding = imeSpotForwarding;
    const ImVec2 spot = spotOf(data);
    if (forwarding.handler == nullptr || (spot.x == forwarding.last.x && spot.y == forwarding.last.y)) return;
    forwarding.last = spot;
    forwarding.handler(static_cast<int>(spot.x), static_cast<int>(spot.y));
}
#endif

inline void installImeSpotHandler(ImeSpotHandler handler, LibraryImeFunction library) {
    imeSpotForwarding = {handler, library, ImVec2(FLT_MAX, FLT_MAX)};
#if IMGUI_VERSION_NUM >= 19110
    libraryImeFunction() = [](ImGuiContext* context, ImGuiViewport* viewport, ImGuiPlatformImeData* data) {
        if (imeSpotForwarding.library != nullptr) imeSpotForwarding.library(context, viewport, data);
        forwardImeSpot(*data);
    };
#elif IMGUI_VERSION_NUM >= 18700
    libraryImeFunction() = [](ImGuiViewport* viewport, ImGuiPlatformImeData* data) {
        if (imeSpotForwarding.library != nullptr) imeSpotForwarding.library(viewport, data);
        forwardImeSpot(*data);
    };
#else
    libraryImeFunction() = [](int x, int y) {
        if (imeSpotForwarding.library != nullptr) imeSpotForwarding.library(x, y);
        if (imeSpotForwarding.handler != nullptr) imeSpotForwarding.handler(x, y);
    };
#endif
}
}  // namespace detail

// Installs the handler in the current GUI context (its IO record, from 1.91.1 its platform IO),
// in place of the library's own function.
inline void setImeSpotHandler(ImeSpotHandler handler) { detail::installImeSpotHandler(handler, nullptr); }

// Installs the handler after the library's own function, which still gets every call first,
// with the whole record (on Windows: the IME's composition window put at the caret).
inline void setImeSpotHandlerAfterLibrary(ImeSpotHandler handler) {
    detail::installImeSpotHandler(handler, detail::libraryImeFunction());
}

// The spot of this frame that the library hands to the handler at the frame's end: (1, 1)
// while no text field is edited.
inline ImVec2 imeSpot(const ImGuiContext& g) {
#if IMGUI_VERSION_NUM >= 18700
    return detail::spotOf(g.PlatformImeData);
#else
    return g.PlatformImePos;
#endif
}

inline void setImeSpot(ImGuiContext& g, ImVec2 spot) {
#if IMGUI_VERSION_NUM >= 18700
    g.PlatformImeData.InputPos = spot;
#else
    g.PlatformImePos = spot;
#endif
}

// ---- The edited text field
// Its text around its caret, in UTF-8, the bytes of its selection, and its horizontal scroll.
struct EditedField {
    std::string before, after;
    std::size_t selectedBytes = 0;
    float scrollX = 0.0f;
};

inline EditedField editedField(const ImGuiInputTextState& state) {
#if IMGUI_VERSION_NUM >= 19200
    const char* text = state.TextA.Data;
    const int length = state.TextLen;
    const int caret = ImClamp(state.GetCursorPos(), 0, length);
    const int selectionBegin = ImClamp(ImMin(state.GetSelectionStart(), state.GetSelectionEnd()), 0, length);
    const int selectionEnd = ImClamp(ImMax(state.GetSelectionStart(), state.GetSelectionEnd()), 0, length);
    return {std::string(text, text + caret), std::string(text + caret, text + length),
            static_cast<std::size_t>(selectionEnd - selectionBegin), state.Scroll.x};
#else
    const ImWchar* text = state.TextW.Data;
    const int length = state.CurLenW;
    const int caret = ImClamp(state.GetCursorPos(), 0, length);
    const int selectionBegin = ImClamp(ImMin(state.Stb.select_start, state.Stb.select_end), 0, length);
    const int selectionEnd = ImClamp(ImMax(state.Stb.select_start, state.Stb.select_end), 0, length);
    auto utf8 = [](const ImWchar* begin, const ImWchar* end) {
        std::string bytes(static_cast<std::size_t>(end - begin) * 4 + 1, '\0');
        bytes.resize(static_cast<std::size_t>(ImTextStrToUtf8(bytes.data(), static_cast<int>(bytes.size()), begin, end)));
        return bytes;
    };
    return {utf8(text, text + caret), utf8(text + caret, text + length),
            utf8(text + selectionBegin, text + selectionEnd).size(), state.ScrollX};
#endif
}

// ---- Widgets
// A combo box over zero-separated entries that reports every pick, also of the entry already
// chosen, as 1.86's Combo does; from 1.89.7 the library's Combo reports only a change, so its
// loop is written out here as 1.86 has it.
inline bool comboPick(const char* label, int* current, const char* entries) {
#if IMGUI_VERSION_NUM >= 18970
    ImVector<const char*> items;
    for (const char* entry = entries; *entry != '\0'; entry += std::strlen(entry) + 1) items.push_back(entry);
    const char* preview = *current >= 0 && *current < items.Size ? items[*current] : nullptr;
    if (!ImGui::BeginCombo(label, preview, ImGuiComboFlags_None)) return false;
    bool picked = false;
    for (int i = 0; i < items.Size; ++i) {
        ImGui::PushID(i);
        const bool selected = i == *current;
        if (ImGui::Selectable(items[i], selected)) {
            picked = true;
            *current = i;
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    if (picked) ImGui::MarkItemEdited(GImGui->LastItemData.ID);
    return picked;
#else
    return ImGui::Combo(label, current, entries, -1);
#endif
}

// ---- Mouse presses held back
// A press of a mouse button that arrived for the coming frame is taken out of it and given to
// a later frame, behind whatever was queued by the time it was taken out. 1.86's backend writes
// each frame's buttons into io.MouseDown before the frame (a press: down, with no duration yet);
// from 1.87 the backend queues button events, which the library's NewFrame applies, so the
// button's queued events are taken out, the press and whatever came after it for that button,
// and put back in the queue.
using MouseButtons = std::array<bool, ImGuiMouseButton_COUNT>;

#if IMGUI_VERSION_NUM >= 18700
namespace detail {
// Plain storage, so that programs which never hold a press need none of the library's heap.
struct HeldButtonEvents {
    ImGuiInputEvent events[16];  // the held presses and what followed them; more stay queued
    int count = 0;
    ImU32 queuedBefore = 0;  // the first event ID queued after they were taken out
};
inline HeldButtonEvents heldButtonEvents;

inline bool isButtonEvent(const ImGuiInputEvent& event) {
    return event.Type == ImGuiInputEventType_MouseButton && event.MouseButton.Button >= 0 &&
           event.MouseButton.Button < ImGuiMouseButton_COUNT;
}

// Takes the queued presses, and every later event of a held button, out of the queue.
inline void takeButtonEvents(MouseButtons& held) {
    ImVector<ImGuiInputEvent>& queue = GImGui->InputEventsQueue;
    HeldButtonEvents& holding = heldButtonEvents;
    constexpr int capacity = static_cast<int>(IM_ARRAYSIZE(holding.events));
    for (int i = 0; i < queue.Size;) {
        const ImGuiInputEvent& event = queue[i];
        if (isButtonEvent(event) && (held[event.MouseButton.Button] || event.MouseButton.Down) &&
            holding.count < capacity) {
            held[event.MouseButton.Button] = true;
            holding.events[holding.count++] = event;
            queue.erase(queue.Data + i);
        } else {
            ++i;
        }
    }
}
}  // namespace detail
#endif

// Whether a mouse button goes down in the coming frame.
inline bool pressArrived() {
#if IMGUI_VERSION_NUM >= 18700
    for (const ImGuiInputEvent& event : GImGui->InputEventsQueue)
        if (detail::isButtonEvent(event) && event.MouseButton.Down) return true;
#else
    const ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < ImGuiMouseButton_COUNT; ++i)
        if (io.MouseDown[i] && io.MouseDownDuration[i] < 0.0f) return true;
#endif
    return false;
}

// Takes the presses out of the coming frame and marks their buttons in held; what is queued by
// now stays ahead of them.
inline void holdNewPresses(MouseButtons& held) {
#if IMGUI_VERSION_NUM >= 18700
    detail::takeButtonEvents(held);
    detail::heldButtonEvents.queuedBefore = GImGui->InputEventsNextEventId;
#else
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < ImGuiMouseButton_COUNT; ++i) {
        if (!io.MouseDown[i] || io.MouseDownDuration[i] >= 0.0f) continue;
        io.MouseDown[i] = false;
        held[i] = true;
    }
#endif
}

// Gives the held presses to the coming frame, once the frames before have taken what was
// queued ahead of them (from 1.87 the library spreads a frame's events over several frames: a
// commit's text that came with a pointer move waits a frame); ahead of what arrived since.
// False, holding them still (and what came since for their buttons), while they must wait.
inline bool releaseHeldPresses(MouseButtons& held) {
#if IMGUI_VERSION_NUM >= 18700
    ImVector<ImGuiInputEvent>& queue = GImGui->InputEventsQueue;
    detail::HeldButtonEvents& holding = detail::heldButtonEvents;
    detail::takeButtonEvents(held);
    if (!queue.empty() && queue[0].EventId < holding.queuedBefore) return false;
    for (int i = 0; i < holding.count; ++i) queue.insert(queue.Data + i, holding.events[i]);
    holding.count = 0;
#else
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < ImGuiMouseButton_COUNT; ++i)
        if (held[i]) io.MouseDown[i] = true;
#endif
    held.fill(false);
    return true;
}

// ---- Fonts
inline float fontSize(const ImFont& font) {
#if IMGUI_VERSION_NUM >= 19200
    return font.LegacySize;
#else
    return font.FontSize;
#endif
}

// The library's start of an atlas build (the custom rectangles of its cursors and lines), the
// fonts' sizes left as they were added, as 1.86 leaves them: the layout's line heights follow
// them. Not for 1.92, which builds its atlas itself as glyphs are needed.
#if IMGUI_VERSION_NUM < 19200
inline void startAtlasBuild(ImFontAtlas& atlas) {
#if IMGUI_VERSION_NUM >= 18991
    ImVector<float> sizes;
    for (const ImFontConfig& config : atlas.ConfigData) sizes.push_back(config.SizePixels);
    ImFontAtlasBuildInit(&atlas);
    for (int i = 0; i < atlas.ConfigData.Size; ++i) atlas.ConfigData[i].SizePixels = sizes[i];
#else
    ImFontAtlasBuildInit(&atlas);
#endif
}
#endif

// ---- Pixel rounding
// A value cut to whole pixels towards zero, as the library snaps its own drawing (1.86:
// IM_FLOOR; from 1.90: IM_TRUNC, IM_FLOOR left only with the obsolete functions).
inline float truncated(float value) {
#if IMGUI_VERSION_NUM >= 19000
    return IM_TRUNC(value);
#else
    return IM_FLOOR(value);
#endif
}

// ---- The library's allocations
inline int activeAllocations() {
#if IMGUI_VERSION_NUM >= 19000
    const ImGuiDebugAllocInfo& info = GImGui->DebugAllocInfo;
    return info.TotalAllocCount - info.TotalFreeCount;
#else
    return ImGui::GetIO().MetricsActiveAllocations;
#endif
}

// ---- Saved settings
inline ImGuiWindowSettings* findWindowSettings(ImGuiID id) {
#if IMGUI_VERSION_NUM >= 19000
    return ImGui::FindWindowSettingsByID(id);
#else
    return ImGui::FindWindowSettings(id);
#endif
}

// Whether the library hides the column these saved settings name. 1.86 and 1.90.1 keep the
// "Visible" value in one unsigned bit, so an even value hides it; from 1.91.9b they keep it in
// two signed bits (2 is stored as -2, 3 as -1), -1 meaning none saved, and only 1 shows it.
inline bool columnHidden(const ImGuiTableColumnSettings& column) {
#if IMGUI_VERSION_NUM >= 19191
    return column.IsEnabled != -1 && column.IsEnabled != 1;
#else
    return column.IsEnabled == 0;
#endif
}

// ---- GLFW's window system
// From GLFW 3.4, glfwInit chooses between X11 and Wayland, trying Wayland first; the program asks
// for X11, as GLFW 3.3 gives it on Linux: the input method layer and the file dialog's window
// handle are X11's, and trying Wayland without a compositor has libwayland write to standard
// error. The GLFW found at run time decides, not the one built against: a program built with
// GLFW 3.3 that runs with 3.4 (Debian 12's package installed on Debian 13) asks too. GLFW 3.3,
// which knows no such hint, and Windows are asked nothing.
#if !defined(_WIN32)
inline bool asksForX11() {
    int major = 0, minor = 0, revision = 0;
    glfwGetVersion(&major, &minor, &revision);
    return major > 3 || (major == 3 && minor >= 4);
}
inline void askForX11() {
    constexpr int platformHint = 0x00050003;  // GLFW_PLATFORM, GLFW 3.4's value
    constexpr int x11Platform = 0x00060004;   // GLFW_PLATFORM_X11
    if (asksForX11()) glfwInitHint(platformHint, x11Platform);
}
#else
inline bool asksForX11() { return false; }
inline void askForX11() {}
#endif

}  // namespace gui_version_seams
