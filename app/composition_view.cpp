// corvel_test: the input method's composition, drawn in a single-line text field
// Requires: Dear ImGui and its internal header: the edited field's state (its text, caret,
// selection and scroll) and the position the library hands to the input method, both read
// through gui_version_seams.h.
//
// Implemented: the layout and drawing of composition_view.h, and the calls around the field.
// The field's own text and caret are hidden by making transparent what the field drew in the
// text colour inside its frame: its glyphs and its caret, the only things it draws in that
// colour there; its background and selection stay as drawn. Whether the field will refuse
// characters is worked out before it takes them, as it takes them: each character it accepts
// (no control character, none of the private-use area, none while Ctrl alone is held) goes in
// whole while it fits, after the selection it replaces. A refusal is remembered in the
// window's state storage, under a key of the field's, as the field's text length after it.
//
// Known limits: the characters the field accepts are those of the library's own filter for a
// field without flags, restated here (the library keeps its filter to itself).
#include "composition_view.h"

#include <algorithm>
#include <cfloat>
#include <string>

#include "gui_version_seams.h"
#include "imgui_internal.h"

namespace {

constexpr float thinUnderline = 1.0f;
constexpr float thickUnderline = 2.0f;
constexpr float clauseGap = 1.0f;  // pixels left out at a clause's right end, between underlines
constexpr float refusalBorder = 2.0f;

using Mark = platform::Composition::Mark;

float textWidth(ImFont& font, float fontSize, std::string_view text) {
    if (text.empty()) return 0.0f;
    return font.CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Each character's start and end in the composition's text, and its left edge from the
// composition's start; the last entries are the text's end and its width.
struct CharacterPlaces {
    std::vector<std::size_t> bytes;
    std::vector<float> edges;
};

CharacterPlaces placesOf(const std::string& text, ImFont& font, float fontSize) {
    CharacterPlaces places;
    float x = 0.0f;
    std::size_t byte = 0;
    while (byte < text.size()) {
        places.bytes.push_back(byte);
        places.edges.push_back(x);
        unsigned int character = 0;
        const std::size_t next = byte + static_cast<std::size_t>(std::max(
            1, ImTextCharFromUtf8(&character, text.c_str() + byte, text.c_str() + text.size())));
        x += textWidth(font, fontSize, std::string_view(text).substr(byte, next - byte));
        byte = std::min(next, text.size());
    }
    places.bytes.push_back(text.size());
    places.edges.push_back(x);
    return places;
}

ImU32 color(ImGuiCol which) { return ImGui::GetColorU32(which); }
// The style's warm accent colour, for the field that refused input.
ImU32 warningColor() { return color(ImGuiCol_PlotLinesHovered); }

std::size_t utf8Length(unsigned int character) {
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

// Where the characters that fit in room bytes end in text: a byte index at a character's start.
std::size_t fittingEnd(const std::string& text, std::size_t room) {
    std::size_t byte = 0;
    while (byte < text.size()) {
        unsigned int character = 0;
        const std::size_t next = byte + static_cast<std::size_t>(std::max(
            1, ImTextCharFromUtf8(&character, text.c_str() + byte, text.c_str() + text.size())));
        if (std::min(next, text.size()) > room) break;
        byte = std::min(next, text.size());
    }
    return byte;
}

// Bytes the field can still take: its buffer less the terminator and its text, the selection
// given back, as typing replaces it.
std::size_t roomOf(const gui_version_seams::EditedField& text, std::size_t capacity) {
    const std::size_t used = text.before.size() + text.after.size() - text.selectedBytes;
    return capacity > used ? capacity - 1 - used : 0;
}

// Whether the field takes this character from the keyboard (the library's filter, flags 0).
bool fieldAccepts(unsigned int character) {
    return character >= 0x20 && character != 0x7F && !(character >= 0xE000 && character <= 0xF8FF);
}

// Whether the characters queued for this frame do not all fit in room bytes.
bool refusesQueued(const ImGuiIO& io, std::size_t room) {
    if (io.KeyCtrl && !io.KeyAlt) return false;  // the field takes no characters then
    for (const ImWchar queued : io.InputQueueCharacters) {
        const unsigned int character = queued;
        if (!fieldAccepts(character)) continue;
        if (utf8Length(character) > room) return true;
        room -= utf8Length(character);
    }
    return false;
}

// What the field drew in the text colour inside its frame, from firstVertex on: made clear.
void hideFieldText(ImDrawList& drawList, int firstVertex, const ImRect& frame) {
    const ImU32 textColor = color(ImGuiCol_Text);
    for (int i = firstVertex; i < drawList.VtxBuffer.Size; ++i) {
        ImDrawVert& vertex = drawList.VtxBuffer[i];
        if (vertex.col == textColor && frame.Contains(vertex.pos)) vertex.col &= ~IM_COL32_A_MASK;
    }
}

}  // namespace

// ---- Layout and drawing

CompositionLayout layoutComposition(const FieldView& field, const platform::Composition& composition,
                                    ImFont& font, float fontSize) {
    const CharacterPlaces places = placesOf(composition.text, font, fontSize);
    const std::size_t count = places.bytes.size() - 1;
    const std::size_t caret = std::min(composition.caret, count);
    auto markOf = [&](std::size_t i) { return i < composition.marks.size() ? composition.marks[i] : Mark::Reading; };

    // The clause being converted: its first character
    std::size_t targetBegin = 0;
    while (targetBegin < count && markOf(targetBegin) != Mark::Target) ++targetBegin;
    const bool hasTarget = targetBegin < count;

    // The scroll, in the line's own coordinates: the field's, then as far as the whole
    // composition needs, then back to the clause being converted (or the composition's start),
    // the caret's place winning over both.
    const float before = textWidth(font, fontSize, field.before);
    const float padding = field.textLeft - field.frameMin.x;
    const float visible = std::max(1.0f, field.frameMax.x - field.frameMin.x - 2.0f * padding);
    const float focus = before + places.edges[hasTarget ? targetBegin : 0];
    const float caretAt = before + places.edges[caret];
    float scroll = std::max(field.scrollX, before + places.edges[count] - visible);
    scroll = std::min(scroll, focus);
    scroll = std::max({scroll, caretAt - visible + 1.0f, 0.0f});

    CompositionLayout layout;
    layout.lineLeft = field.textLeft - scroll;
    layout.compositionLeft = layout.lineLeft + before;
    layout.compositionRight = layout.compositionLeft + places.edges[count];
    const std::size_t fits = fittingEnd(composition.text, field.room);
    const auto fitCharacters = static_cast<std::size_t>(
        std::lower_bound(places.bytes.begin(), places.bytes.end(), fits) - places.bytes.begin());
    layout.fitRight = layout.compositionLeft + places.edges[fitCharacters];
    layout.caretX = layout.compositionLeft + places.edges[caret];
    const float spot = hasTarget ? layout.compositionLeft + places.edges[targetBegin] : layout.compositionLeft;
    layout.spotX = ImClamp(spot, field.frameMin.x, field.frameMax.x);
    for (std::size_t i = 0; i < count; ++i) {
        if (layout.runs.empty() || layout.runs.back().mark != markOf(i))
            layout.runs.push_back({places.bytes[i], places.bytes[i], layout.compositionLeft + places.edges[i],
                                   layout.compositionLeft + places.edges[i], markOf(i)});
        layout.runs.back().end = places.bytes[i + 1];
        layout.runs.back().right = layout.compositionLeft + places.edges[i + 1];
    }
    return layout;
}

void drawComposition(ImDrawList& drawList, const FieldView& field, const platform::Composition& composition,
                     const CompositionLayout& layout, ImFont& font, float fontSize) {
    drawList.PushClipRect(field.frameMin, field.frameMax, true);
    const ImU32 text = color(ImGuiCol_Text);
    const float top = field.lineTop, bottom = field.lineTop + fontSize;

    // The clause being converted on the selection colour, underneath its text
    for (const CompositionLayout::Run& run : layout.runs)
        if (run.mark == Mark::Target)
            drawList.AddRectFilled(ImVec2(run.left, top), ImVec2(run.right, bottom), color(ImGuiCol_TextSelectedBg));

    // The line: the field's text before the caret, the composition, the field's text after it
    drawList.AddText(&font, fontSize, ImVec2(layout.lineLeft, top), text, field.before.data(),
                     field.before.data() + field.before.size());
    const std::size_t fits = fittingEnd(composition.text, field.room);
    const char* begin = composition.text.c_str();
    drawList.AddText(&font, fontSize, ImVec2(layout.compositionLeft, top), text, begin, begin + fits);
    drawList.AddText(&font, fontSize, ImVec2(layout.fitRight, top), color(ImGuiCol_TextDisabled), begin + fits,
                     begin + composition.text.size());
    drawList.AddText(&font, fontSize, ImVec2(layout.compositionRight, top), text, field.after.data(),
                     field.after.data() + field.after.size());

    // The part the field cannot take, struck through
    if (layout.fitRight < layout.compositionRight) {
        const float middle = gui_version_seams::truncated(top + fontSize * 0.5f);
        drawList.AddRectFilled(ImVec2(layout.fitRight, middle), ImVec2(layout.compositionRight, middle + thinUnderline),
                               color(ImGuiCol_TextDisabled));
    }

    // Underlines, one per clause, a gap between them; then the composition's caret
    for (const CompositionLayout::Run& run : layout.runs) {
        const float thickness = run.mark == Mark::Target ? thickUnderline : thinUnderline;
        const float right = std::max(run.left + 1.0f, run.right - clauseGap);
        drawList.AddRectFilled(ImVec2(run.left, bottom - thickness), ImVec2(right, bottom), text);
    }
    const float caret = gui_version_seams::truncated(layout.caretX);
    drawList.AddRectFilled(ImVec2(caret, top + 0.5f), ImVec2(caret + 1.0f, bottom - 1.5f), text);
    drawList.PopClipRect();
}

// ---- Around the field

FieldDrawing beginFieldDrawing(const char* label, std::size_t capacity) {
    FieldDrawing drawing{ImGui::GetWindowDrawList()->VtxBuffer.Size, ImGui::CalcItemWidth(), ImGui::GetID(label),
                         capacity, false};
    const ImGuiInputTextState* state = ImGui::GetInputTextState(drawing.id);
    if (state != nullptr && GImGui->ActiveId == drawing.id)
        drawing.refuses = refusesQueued(ImGui::GetIO(), roomOf(gui_version_seams::editedField(*state), capacity));
    return drawing;
}

bool showComposition(const FieldDrawing& drawing, const platform::Composition& composition) {
    ImGuiContext& g = *GImGui;
    const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID());
    if (composition.text.empty() || state == nullptr || !ImGui::IsItemActive()) return false;

    // The field as drawn: its frame, where its text line stands, its text around the caret
    const ImVec2 frameMin = ImGui::GetItemRectMin();
    const ImRect frame(frameMin, ImVec2(frameMin.x + drawing.width, frameMin.y + ImGui::GetFrameHeight()));
    const gui_version_seams::EditedField text = gui_version_seams::editedField(*state);
    const FieldView field{frame.Min, frame.Max, frame.Min.x + g.Style.FramePadding.x,
                          frame.Min.y + g.Style.FramePadding.y, text.scrollX, text.before, text.after,
                          roomOf(text, drawing.capacity)};

    // The field's own line hidden, the line with the composition drawn over its background
    ImDrawList& drawList = *ImGui::GetWindowDrawList();
    hideFieldText(drawList, drawing.firstVertex, frame);
    const CompositionLayout layout = layoutComposition(field, composition, *g.Font, g.FontSize);
    drawComposition(drawList, field, composition, layout, *g.Font, g.FontSize);

    // The input method's spot at the clause being converted, given as the library gives its
    // caret: the left edge less one pixel, the line's top from its rounded bottom
    gui_version_seams::setImeSpot(g, ImVec2(layout.spotX - 1.0f, gui_version_seams::truncated(field.lineTop + g.FontSize) - g.FontSize));
    return true;
}

bool showRefusedInput(const FieldDrawing& drawing) {
    // The text length the field had when it refused input, kept while that length stays
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID key = ImHashStr("refused input", 0, drawing.id);
    const ImGuiInputTextState* state = ImGui::GetInputTextState(drawing.id);
    if (state == nullptr || !ImGui::IsItemActive()) {
        storage.SetInt(key, 0);
        return false;
    }
    const gui_version_seams::EditedField text = gui_version_seams::editedField(*state);
    const int length = static_cast<int>(text.before.size() + text.after.size()) + 1;  // 0: none kept
    if (drawing.refuses) storage.SetInt(key, length);
    if (storage.GetInt(key, 0) != length) {
        storage.SetInt(key, 0);
        return false;
    }

    // The field's frame drawn again in the warning colour
    const ImVec2 frameMin = ImGui::GetItemRectMin();
    const ImVec2 frameMax(frameMin.x + drawing.width, frameMin.y + ImGui::GetFrameHeight());
    ImGui::GetWindowDrawList()->AddRect(frameMin, frameMax, warningColor(), GImGui->Style.FrameRounding, 0,
                                        refusalBorder);
    return true;
}
