// Unit tests: the composition drawn in a text field (composition_view.h), in a headless GUI
// context with the built-in font: where the line, the composition, its caret, its clauses and
// the input method's spot stand, for short and long compositions in wide and short fields,
// that what is drawn stays inside the field, and where the part the field cannot take begins.
#include <gtest/gtest.h>

#include <string>

#include "composition_view.h"
#include "font_atlas_builder.h"
#include "gui_version_seams.h"
#include "imgui.h"

namespace {

using Mark = platform::Composition::Mark;

// Builds a composition from plain strings: one letter of marks for each byte of text, R for a
// reading, C for a converted clause, and anything else taken as the target clause. The lengths are
// not compared, so callers keep them equal; caret counts bytes too.
platform::Composition composition(const std::string& text, const std::string& marks, std::size_t caret) {
    platform::Composition c;
    c.text = text;
    for (char m : marks) c.marks.push_back(m == 'R' ? Mark::Reading : m == 'C' ? Mark::Converted : Mark::Target);
    c.caret = caret;
    return c;
}

// Gives each test its own context and font, so no layout state passes between tests. Expected
// positions are counted in characters times advance.
class CompositionViewTest : public testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file name, no saved window settings are read or written.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        addDefaultFont(*io.Fonts);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the pixels builds the atlas, which no renderer backend does here. It comes
        // before the font is measured; the pixels themselves go unused.
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        font = io.Fonts->Fonts[0];
        size = gui_version_seams::fontSize(*font);
        advance = font->CalcTextSizeA(size, 1e9f, 0.0f, "a").x;  // the built-in font is monospaced
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    // A field from x 100 to 100 + width, padding 4, its text from "before|after".
    FieldView field(float width, std::string_view before, std::string_view after, float scroll = 0.0f) const {
        // The frame is one line high with 3 pixels above and below, so the text starts at y 53, as
        // the padding of 4 starts it at x 104.
        return FieldView{ImVec2(100.0f, 50.0f), ImVec2(100.0f + width, 50.0f + size + 6.0f), 104.0f, 53.0f, scroll,
                         before, after};
    }

    ImGuiContext* context = nullptr;
    ImFont* font = nullptr;
    float size = 0.0f, advance = 0.0f;
};

TEST_F(CompositionViewTest, ShortCompositionStandsAtTheCaretWithItsClausesAndCaret) {
    const FieldView wide = field(400.0f, "abc", "xyz");
    // The adjacent literals join into abcdef, split here where the marks change. Caret 4 lies two
    // characters inside the target clause, which begins at 2, so a spot placed at the caret would
    // fail.
    const platform::Composition c = composition("ab" "cde" "f", "CCTTTC", 4);
    const CompositionLayout layout = layoutComposition(wide, c, *font, size);
    EXPECT_FLOAT_EQ(layout.lineLeft, 104.0f) << "the field's own scroll, none";
    EXPECT_FLOAT_EQ(layout.compositionLeft, 104.0f + 3 * advance) << "at the caret, after abc";
    EXPECT_FLOAT_EQ(layout.compositionRight, 104.0f + 9 * advance) << "xyz follows it";
    EXPECT_FLOAT_EQ(layout.caretX, layout.compositionLeft + 4 * advance);
    EXPECT_FLOAT_EQ(layout.spotX, layout.compositionLeft + 2 * advance) << "the spot at the clause being converted";
    ASSERT_EQ(layout.runs.size(), 3u);
    const Mark marks[] = {Mark::Converted, Mark::Target, Mark::Converted};
    // Half-open byte ranges; the text is ASCII, so a byte offset times advance is also a distance
    // in pixels.
    const std::size_t bytes[][2] = {{0, 2}, {2, 5}, {5, 6}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(layout.runs[i].mark, marks[i]);
        EXPECT_EQ(layout.runs[i].begin, bytes[i][0]);
        EXPECT_EQ(layout.runs[i].end, bytes[i][1]);
        EXPECT_FLOAT_EQ(layout.runs[i].left, layout.compositionLeft + bytes[i][0] * advance);
    }
}

// With no target clause the spot falls back to the composition's left edge, here the text's left
// edge as nothing stands before it.
TEST_F(CompositionViewTest, ReadingWithoutAClauseHasItsSpotAtItsStart) {
    const CompositionLayout layout = layoutComposition(field(400.0f, "", ""), composition("niho", "RRRR", 4), *font, size);
    EXPECT_FLOAT_EQ(layout.spotX, 104.0f);
    EXPECT_FLOAT_EQ(layout.caretX, 104.0f + 4 * advance);
    ASSERT_EQ(layout.runs.size(), 1u);
    EXPECT_EQ(layout.runs[0].mark, Mark::Reading);
}

TEST_F(CompositionViewTest, LongCompositionInAShortFieldKeepsItsCaretAndClauseInside) {
    // A field ten characters wide, already scrolled; compositions far wider than it.
    struct Case {
        const char* what;
        std::string before;
        platform::Composition composition;
        float fieldScroll;
    };
    const std::string forty(40, 'k');
    // Unscrolled, the first caret stands 8 + 40 = 48 characters along, far past the ten that fit,
    // while the second, at 3, already fits. In the last case the caret is at 63 and the field's
    // scroll of 30 still leaves it 33 along, so the layout has to scroll further by itself.
    const Case cases[] = {
        {"a reading typed on, its caret at its end", "abcdefgh", composition(forty, std::string(40, 'R'), 40), 0.0f},
        {"the caret at the reading's start", "abc", composition(forty, std::string(40, 'R'), 0), 0.0f},
        {"the clause being converted in the middle", "",
         composition(forty, std::string(15, 'C') + std::string(5, 'T') + std::string(20, 'C'), 15), 0.0f},
        {"a field scrolled far along", std::string(60, 'z'), composition("kkk", "RRR", 3), 30 * advance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 8 pixels are the padding of 4 on both sides, leaving exactly ten characters of text
        // area.
        const FieldView shortField = field(10 * advance + 8.0f, c.before, "tail", c.fieldScroll);
        const CompositionLayout layout = layoutComposition(shortField, c.composition, *font, size);
        EXPECT_GE(layout.caretX, shortField.frameMin.x);
        EXPECT_LE(layout.caretX, shortField.frameMax.x - 4.0f) << "the caret inside the text area";
        EXPECT_GE(layout.spotX, shortField.frameMin.x);
        EXPECT_LE(layout.spotX, shortField.frameMax.x);
        // Other runs may begin left of the visible text; the target clause must not, give or take
        // float rounding.
        for (const CompositionLayout::Run& run : layout.runs)
            if (run.mark == Mark::Target) {
                EXPECT_GE(run.left, shortField.textLeft - 0.01f) << "the clause's start shown";
            }
        EXPECT_LE(layout.lineLeft, shortField.textLeft) << "never scrolled before the line's start";
    }
}

TEST_F(CompositionViewTest, WhatTheFieldCannotTakeBeginsAtTheLastWholeCharacterThatFits) {
    // Room in bytes; what fits, in characters of the built-in (monospaced) font.
    struct Case {
        std::size_t room;
        std::string text;
        std::size_t fitting;
    };
    // The literal is split before b because b is a hex digit and would be read as part of the
    // escape.
    const Case cases[] = {
        {SIZE_MAX, "abcde", 5}, {5, "abcde", 5}, {3, "abcde", 3}, {0, "abcde", 0},
        {2, "a\xC3\xA9" "b", 1},   // é takes two bytes: it does not go into one
        {3, "a\xC3\xA9" "b", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.room << " bytes for " << c.text);
        FieldView wide = field(400.0f, "ab", "yz");
        wide.room = c.room;
        // One mark for each byte, so the two-byte é gets two, while fitting counts it as one
        // character.
        const platform::Composition composed = composition(c.text, std::string(c.text.size(), 'R'), 0);
        const CompositionLayout layout = layoutComposition(wide, composed, *font, size);
        EXPECT_FLOAT_EQ(layout.fitRight, layout.compositionLeft + static_cast<float>(c.fitting) * advance);
        EXPECT_LE(layout.fitRight, layout.compositionRight);
    }
}

// The whole line is 8 + 40 + 4 = 52 characters in a field ten wide, so unclipped drawing would
// spill over the frame.
TEST_F(CompositionViewTest, DrawingStaysInsideTheField) {
    const FieldView shortField = field(10 * advance + 8.0f, "abcdefgh", "tail");
    const platform::Composition c = composition(std::string(40, 'k'), std::string(35, 'C') + "TTTTT", 40);
    const CompositionLayout layout = layoutComposition(shortField, c, *font, size);

    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    // The window covers the whole display, so the field lies well within it.
    ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // Begin may already have drawn the window's own background, clipped to the window and not to
    // the field; the index count taken here tells that apart from what follows.
    const unsigned int firstIndex = static_cast<unsigned int>(list.IdxBuffer.Size);
    drawComposition(list, shortField, c, layout, *font, size);
    ASSERT_GT(static_cast<unsigned int>(list.IdxBuffer.Size), firstIndex) << "something drawn";
    // Every command that draws what was added clips to the field's frame.
    for (const ImDrawCmd& command : list.CmdBuffer) {
        // A command covers the indices from IdxOffset up to IdxOffset + ElemCount. One ending at
        // or before firstIndex was complete earlier; one reaching past it holds new drawing and is
        // checked.
        if (command.ElemCount == 0 || command.IdxOffset + command.ElemCount <= firstIndex) continue;
        // ClipRect holds left, top, right and bottom in x, y, z and w.
        EXPECT_GE(command.ClipRect.x, shortField.frameMin.x);
        EXPECT_LE(command.ClipRect.z, shortField.frameMax.x);
        EXPECT_GE(command.ClipRect.y, shortField.frameMin.y);
        EXPECT_LE(command.ClipRect.w, shortField.frameMax.y);
    }
    // Closes the window and then the frame, without rendering, before TearDown destroys the
    // context.
    ImGui::End();
    ImGui::EndFrame();
}

}  // namespace
