// Unit tests: the on-the-spot composition record (x11_preedit.h), fed the callbacks' structures
// as an input method sends them through Xlib: partial replacements, deletions, a null text,
// feedback-only changes, caret moves, and the marks the GUI draws from the feedback.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/x11_preedit.h"

namespace {

using Mark = platform::Composition::Mark;

// One draw callback's change: text as wide characters (or none), with its feedback.
struct Change {
    // All three count characters, not bytes: length characters from first on give way to the new
    // text, and caret is a position in the result.
    int first, length, caret;
    const wchar_t* text;  // null: a deletion
    // One entry per character. With a null text, a filled list is a change of feedback alone and
    // an empty one a plain deletion.
    std::vector<XIMFeedback> feedback;
};

// The XIMText points into local copies that die on return, so the record must keep its own copy of
// what it needs.
void apply(x11_preedit::Record& record, const Change& change) {
    std::wstring characters = change.text != nullptr ? change.text : L"";
    std::vector<XIMFeedback> feedback = change.feedback;
    XIMText text{};
    // Without a string the feedback count is the length: five marks over an unchanged text give 5.
    text.length = static_cast<unsigned short>(change.text != nullptr ? characters.size() : feedback.size());
    text.feedback = feedback.empty() ? nullptr : feedback.data();
    text.encoding_is_wchar = True;
    text.string.wide_char = change.text != nullptr ? characters.data() : nullptr;
    // A deletion passes a null XIMText pointer, while a feedback-only change passes an XIMText
    // whose string is null.
    XIMPreeditDrawCallbackStruct draw{change.caret, change.first, change.length,
                                      change.text != nullptr || !feedback.empty() ? &text : nullptr};
    x11_preedit::draw(record, draw);
}

// One letter per mark, so comparing the result also checks that there are as many marks as
// characters.
std::string marks(const platform::Composition& composition) {
    std::string letters;
    for (Mark mark : composition.marks) letters += mark == Mark::Reading ? 'R' : mark == Mark::Converted ? 'C' : 'T';
    return letters;
}

constexpr XIMFeedback U = XIMUnderline, R = XIMReverse;

TEST(PreeditRecord, DrawsReplaceDeleteAndRemarkCharactersCountedAsCharacters) {
    struct Case {
        const char* what;
        std::vector<Change> changes;
        const char* text;
        const char* marks;
        std::size_t caret;
    };
    // Underline alone reads as R, but beside reversed characters as C: {U, U, R, R, R} gives
    // CCTTT. In the case past the end, one character is held, so first 5 becomes 1, nothing is
    // left to replace, き is appended and caret 7 becomes 2.
    const Case cases[] = {
        {"typed one by one", {{0, 0, 1, L"に", {U}}, {1, 0, 2, L"ほ", {U}}}, "にほ", "RR", 2},
        {"the pending letter replaced", {{0, 0, 1, L"n", {U}}, {0, 1, 1, L"に", {U}}}, "に", "R", 1},
        {"converted: the reading replaced whole, the clause reversed",
         {{0, 0, 4, L"にほんご", {U, U, U, U}}, {0, 4, 0, L"日本語", {R, R, R}}}, "日本語", "TTT", 0},
        {"two clauses, the second being converted", {{0, 0, 0, L"私は日本語", {U, U, R, R, R}}}, "私は日本語",
         "CCTTT", 0},
        {"a deletion in the middle (null text)", {{0, 0, 3, L"かきく", {U, U, U}}, {1, 1, 1, nullptr, {}}}, "かく",
         "RR", 1},
        {"everything deleted before done", {{0, 0, 2, L"かき", {U, U}}, {0, 2, 0, nullptr, {}}}, "", "", 0},
        {"feedback alone changes, the text stays",
         {{0, 0, 0, L"私は日本語", {R, R, U, U, U}}, {0, 5, 0, nullptr, {U, U, R, R, R}}}, "私は日本語", "CCTTT", 0},
        {"counts past the end are held to it", {{0, 0, 1, L"か", {U}}, {5, 9, 7, L"き", {U}}}, "かき", "RR", 2},
        {"no feedback at all: a reading", {{0, 0, 1, L"あ", {}}}, "あ", "R", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh record, while the changes within a case build on one another.
        x11_preedit::Record record;
        x11_preedit::start(record);
        for (const Change& change : c.changes) apply(record, change);
        EXPECT_EQ(record.composition.text, c.text);
        EXPECT_EQ(marks(record.composition), c.marks);
        EXPECT_EQ(record.composition.caret, c.caret);
    }
}

TEST(PreeditRecord, CaretMovesAndAnswersWhereItStands) {
    x11_preedit::Record record;
    apply(record, {0, 0, 4, L"にほんご", {U, U, U, U}});
    struct Move {
        XIMCaretDirection direction;
        int position;
        int expected;
    };
    // The moves run on one record, each from where the last one ended, starting at caret 4. Steps
    // beyond either end stay there, and absolute positions are held to 0 through 4: 99 gives 4, -3
    // gives 0.
    const Move moves[] = {{XIMBackwardChar, 0, 3}, {XIMAbsolutePosition, 1, 1}, {XIMForwardChar, 0, 2},
                          {XIMLineStart, 0, 0}, {XIMBackwardChar, 0, 0}, {XIMLineEnd, 0, 4},
                          {XIMForwardChar, 0, 4}, {XIMAbsolutePosition, 99, 4}, {XIMAbsolutePosition, -3, 0}};
    for (const Move& move : moves) {
        // The structure carries the answer too: moveCaret overwrites position with the caret's new
        // place, even for directions that take no position.
        XIMPreeditCaretCallbackStruct call{move.position, move.direction, XIMIsPrimary};
        x11_preedit::moveCaret(record, call);
        EXPECT_EQ(call.position, move.expected) << "direction " << move.direction;
        EXPECT_EQ(record.composition.caret, static_cast<std::size_t>(move.expected));
    }
}

TEST(PreeditRecord, StartAndDoneLeaveNoComposition) {
    x11_preedit::Record record;
    apply(record, {0, 0, 2, L"かき", {U, U}});
    x11_preedit::done(record);
    EXPECT_EQ(record.composition.text, "");
    EXPECT_TRUE(record.composition.marks.empty());
    EXPECT_EQ(record.composition.caret, 0u);
    // Text is put in again without a done, to show that start itself clears what an unfinished
    // composition left.
    apply(record, {0, 0, 1, L"く", {U}});
    x11_preedit::start(record);
    EXPECT_EQ(record.composition.text, "");
}

TEST(PreeditRecord, MultibyteTextIsDecodedInTheLocalesEncoding) {
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    x11_preedit::Record record;
    char bytes[] = "日本語";
    XIMFeedback feedback[] = {R, R, R};
    XIMText text{};
    text.length = 3;  // characters, not bytes
    text.feedback = feedback;
    text.encoding_is_wchar = False;
    text.string.multi_byte = bytes;
    XIMPreeditDrawCallbackStruct draw{3, 0, 0, &text};
    x11_preedit::draw(record, draw);
    EXPECT_EQ(record.composition.text, "日本語");
    EXPECT_EQ(marks(record.composition), "TTT");
    // The byte 0xFF never occurs in UTF-8, so it becomes U+FFFD (EF BF BD) and decoding goes on
    // with the b. The literals are split because b is a hex digit and would otherwise join the
    // escape.
    EXPECT_EQ(x11_preedit::toUtf8(x11_preedit::decodeMultibyte("a\xff" "b")), "a\xEF\xBF\xBD" "b");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
