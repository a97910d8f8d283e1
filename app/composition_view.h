// corvel_test: the input method's composition, drawn in a single-line text field
// Requires: Dear ImGui with a current context; the composition record of platform.h.
//
// The GUI library has no notion of a composition: its text field draws only its own text. So
// while there is one, the field's line is drawn again over the field's background, as it would
// read with the composition standing at the text caret: the text before the caret, the
// composition (a thin underline for the reading and the converted clauses, the selection
// colour and a thick underline for the clause being converted, its own caret), then the text
// after the caret. The line scrolls with the field and is clipped to its frame; where the
// composition does not fit, the line scrolls further so that the composition's caret and the
// clause being converted stay in the field.
//
// Known limits: single-line fields only; the composition is not part of the field's text, so
// the library's own caret, selection and scrolling know nothing of it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "platform/platform.h"

// A single-line text field as the GUI library drew it in this frame, in screen pixels.
struct FieldView {
    ImVec2 frameMin, frameMax;        // its frame: its background, and the clip rectangle
    float textLeft = 0.0f;            // where its text begins when not scrolled
    float lineTop = 0.0f;             // the top of its text line
    float scrollX = 0.0f;             // its own horizontal scroll
    std::string_view before, after;   // its text before and after its caret, UTF-8
};

// The field's line with the composition at the caret, in screen pixels.
struct CompositionLayout {
    // A stretch of the composition with one mark: its bytes in the composition's text.
    struct Run {
        std::size_t begin = 0, end = 0;
        float left = 0.0f, right = 0.0f;
        platform::Composition::Mark mark = platform::Composition::Mark::Reading;
    };
    float lineLeft = 0.0f;                 // where the line's first character stands
    float compositionLeft = 0.0f, compositionRight = 0.0f;
    float caretX = 0.0f;                   // the composition's caret
    float spotX = 0.0f;                    // where the candidates belong: the clause being
                                           // converted, or the caret without one; in the field
    std::vector<Run> runs;
};

// Lays the line out at the font's size; the composition is not empty.
CompositionLayout layoutComposition(const FieldView& field, const platform::Composition& composition,
                                    ImFont& font, float fontSize);

// Draws a laid-out line into a draw list, clipped to the field's frame, in the current style's
// colours, over what is already there (the field's background, its own text hidden).
void drawComposition(ImDrawList& drawList, const FieldView& field, const platform::Composition& composition,
                     const CompositionLayout& layout, ImFont& font, float fontSize);

// ---- Around the text field of the current window, in the frame that builds it
// Taken just before the field: where its drawing starts in the window's draw list.
struct FieldDrawing {
    int firstVertex = 0;
    float width = 0.0f;  // the field's frame width, the item width at the time
};
FieldDrawing beginFieldDrawing();
// Just after the field (the last item): where it is being edited and there is a composition,
// the field's own text and caret are hidden and the line is drawn with the composition, and
// the input method's spot goes to the clause being converted. True when it drew.
bool showComposition(const FieldDrawing& drawing, const platform::Composition& composition);
