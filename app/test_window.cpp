// corvel_test: test window and application state
// Requires: Dear ImGui, with a current context and a frame begun; the native file-open dialog
// (platform.h); the failure objects (process.h).
//
// Implemented: testWindow, the program's own window, built once per frame from top to bottom:
// theme selector, font selector with its help marker, Japanese text, text input (with the
// input method's composition drawn in it, composition_view.h) and its echo line, the animated slider, the file-open button and the chosen path, the frame-rate and
// elapsed-time read-outs, and the demo window's check box. themeSelector, the theme combo box.
// testWindowTitle, the window's title, also its key in the layout file.
// commitCompositionBeforeClicks, run before the frame: a click while the field is being edited
// first commits the input method's composition into the field, and waits for it.
//
// The window and the open font list are each ended by a scope object, so a failure that
// leaves the body (the frame counter's overflow) still closes them, innermost first, on its
// way to the caller.
//
// Known limits: the elapsed time is the frame count over the current average frame rate, not
// a clock; the file dialog blocks the frame loop while it is open.
#include "test_window.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "composition_view.h"
#include "font_atlas_builder.h"
#include "gui_version_seams.h"
#include "imgui.h"
#include "platform/platform.h"
#include "process.h"
#include "scope_exit.h"

namespace {

// ---- Fixed texts and requests

constexpr const char* windowTitleTemplate = "[ImGui: v$#] テスト by Zarvo 2023/07";
constexpr const char* versionPlaceholder = "$#";

// Each entry followed by a zero byte; the literal's own terminator is the final zero.
constexpr const char themeItems[] = "Dark\0Light\0Classic\0";
constexpr void (*themeAppliers[])(ImGuiStyle*) = {ImGui::StyleColorsDark, ImGui::StyleColorsLight,
                                                  ImGui::StyleColorsClassic};

constexpr const char* helpText =
    "- フォントの追加は io.Fonts->AddFontFromFileTTF().\n"
    "- フォントマップは io.Fonts->GetTexDataAsXXXX() 又は io.Fonts->Build()が実行された時に追加される.\n"
    "- 詳細はFAQ と docs/FONTS.md を読んで下さいs.\n"
    "- 実行時にフォントの追加と削除が必要なら(例:DPIの変更等) NewFrame()の呼び出し前に行って下さい.";

struct FileOpenRequest {
    const char* startDirectory = ".";
    const char* defaultName = "*.*";
    const char* filters = "Source:c,cpp,m;Header:h,hpp";
};

constexpr int sliderPeriod = 1800;  // frames of one sweep of the slider
// The longest a click waits for the input method's answer to its commit. ibus with Mozc
// answers within 7 ms, within 11 ms pinned to 2 cores beside a busy loop.
constexpr float commitAnswerLimit = 0.25f;  // seconds

// ---- Helpers

void sameLine() { ImGui::SameLine(0.0f, -1.0f); }

// Combo box over the atlas's fonts; a pick becomes the default font from the next frame on.
void fontSelector(ImGuiIO& io) {
    ImFont* current = ImGui::GetFont();
    if (!ImGui::BeginCombo("フォント選択", current->GetDebugName(), 0)) return;
    const ScopeExit list(ImGui::EndCombo);
    for (int i = 0; i < io.Fonts->Fonts.Size; ++i) {
        ImFont* font = io.Fonts->Fonts[i];
        ImGui::PushID(font);
        if (ImGui::Selectable(font->GetDebugName(), font == current, 0, ImVec2(0.0f, 0.0f)))
            useFont(font);
        ImGui::PopID();
    }
}

// "(?)" on the same line, with the text in a tooltip while it is hovered.
void helpMarker(const char* text) {
    sameLine();
    ImGui::TextDisabled("(?)");
    if (!ImGui::IsItemHovered(0)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The native dialog's answer; a cancelled or failed dialog gives empty text.
std::string chooseFile() {
    const FileOpenRequest request;
    return platform::openFileDialog(glfwWin, request.startDirectory, request.defaultName,
                                    request.filters)
        .value_or(std::string());
}

// The text field with the input method's composition drawn at its caret, what it cannot take
// of it marked, and a sign on its frame when it refused what was typed. When the field stops
// being edited, the input method's composition ends, committed: a click has committed it
// before (commitCompositionBeforeClicks); any other end of editing commits it here.
void japaneseField() {
    constexpr const char* label = "ここに日本語入力";
    const FieldDrawing drawing = beginFieldDrawing(label, textBuffer.size());
    ImGui::InputText(label, textBuffer.data(), textBuffer.size(), 0, nullptr, nullptr);
    const bool edited = ImGui::IsItemActive();
    if (fieldEdited && !edited) platform::commitComposition(glfwWin);
    fieldEdited = edited;
    showComposition(drawing, platform::composition(glfwWin));
    showRefusedInput(drawing);
}

// One more frame: the counter never wraps, and the slider follows it.
void advanceFrameCounter() {
    if (frameCounter == std::numeric_limits<decltype(frameCounter)>::max()) raiseOverflowDefect();
    ++frameCounter;
    sliderValue = static_cast<float>(static_cast<double>(frameCounter % sliderPeriod) / sliderPeriod);
}

}  // namespace

// Formed once: the library's version text does not change while the program runs.
const std::string& testWindowTitle() {
    static const std::string title = [] {
        std::string text = windowTitleTemplate;
        text.replace(text.find(versionPlaceholder), std::string_view(versionPlaceholder).size(),
                     ImGui::GetVersion());
        return text;
    }();
    return title;
}

bool themeSelector(const char* label) {
    const bool picked = gui_version_seams::comboPick(label, &themeIndex, themeItems);
    if (picked && themeIndex >= 0 && themeIndex < static_cast<int>(std::size(themeAppliers)))
        themeAppliers[themeIndex](nullptr);
    return picked;
}

void commitCompositionBeforeClicks() {
    HeldClick& held = heldClick;
    const bool holding = std::find(held.presses.begin(), held.presses.end(), true) != held.presses.end();

    // Held presses reach the GUI in a frame after the answer, once the field took the commit
    if (holding && held.answered) {
        if (gui_version_seams::releaseHeldPresses(held.presses)) held = {};
        return;
    }

    // The first press while the field is edited commits the composition, its text queued ahead
    // of the press; the wait for the answer counts from there, and presses made meanwhile are
    // held too
    if (!holding && (!fieldEdited || !gui_version_seams::pressArrived())) return;
    if (!holding) {
        platform::commitComposition(glfwWin);
        held.waited = 0.0f;
    } else {
        held.waited += ImGui::GetIO().DeltaTime;
    }
    gui_version_seams::holdNewPresses(held.presses);
    held.answered = !platform::commitUnanswered(glfwWin) || held.waited >= commitAnswerLimit;
}

void testWindow() {
    // The IO record and the window's title
    ImGuiIO& io = ImGui::GetIO();
    const std::string& title = testWindowTitle();

    // The window; its scope ends it after the last item, and on a failure's way out
    ImGui::Begin(title.c_str(), nullptr, 0);
    const ScopeExit window(ImGui::End);

    // Theme and font selectors, help marker
    themeSelector("テーマ色の選択");
    ImGui::Separator();
    fontSelector(io);
    helpMarker(helpText);
    ImGui::Separator();

    // Japanese text, text input and its echo line, shown as typed
    ImGui::Text("これは日本語テキスト");
    japaneseField();
    ImGui::Text("出力: ");
    sameLine();
    ImGui::TextUnformatted(textBuffer.data());
    ImGui::Separator();

    // Slider, showing the value the animation stored in the previous frame
    ImGui::SliderFloat("浮動小数", &sliderValue, 0.0f, 1.0f, "%.3f", 0);
    ImGui::Separator();

    // File-open button and the chosen path
    if (ImGui::Button("ファイルを開く", ImVec2(0.0f, 0.0f))) selectedFileName = chooseFile();
    sameLine();
    ImGui::Text("選択ファイル名 = %s", selectedFileName.c_str());
    ImGui::Separator();

    // Read-outs, the counter and the slider animation
    ImGui::Text("描画フレームレート  %.3f ms/frame (%.1f FPS)", 1000.0 / io.Framerate,
                static_cast<double>(io.Framerate));
    ImGui::Text("経過時間 = %.1f [s]", static_cast<double>(frameCounter) / io.Framerate);
    advanceFrameCounter();
    ImGui::Separator();

    // The demo window's check box
    ImGui::Checkbox("デモ・ウインドウ表示", &showDemoWindow);
}
