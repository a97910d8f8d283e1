// Unit tests: the Windows IME's composition as the platform layer's record (ime_composition.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ime_composition.h"

namespace {

using namespace platform;

// The marks written out one letter each: R reading, C converted, T the clause being converted.
std::string letters(const Composition& composition) {
    std::string text;
    // One letter per entry of marks, so comparing the result also checks how many marks there are,
    // not only their kinds.
    for (Composition::Mark mark : composition.marks)
        text += mark == Composition::Mark::Reading ? 'R' : mark == Composition::Mark::Converted ? 'C' : 'T';
    return text;
}

TEST(ImeComposition, TextMarksAndCaretInCharacters) {
    using Bytes = std::basic_string<std::uint8_t>;
    // Inputs are measured in UTF-16 units, expected marks and caret in characters. In the row
    // "a\U00020B9Fb" the pair takes units 1 and 2, so cursor 3 gives caret 2, and the attributes
    // {0, 1, 0, 2} give "RTC": the pair's second attribute is not used.
    const struct {
        const char* what;
        std::u16string text;
        // One byte per UTF-16 unit, but it may be shorter than the text. In these rows 1 and 3
        // give T, 2 and 5 give C, and other values give R, as do units left without a byte.
        Bytes attributes;
        long cursor;
        // A surrogate without its partner becomes EF BF BD (U+FFFD) and still counts as one
        // character.
        const char* utf8;
        const char* marks;
        std::size_t caret;
    } cases[] = {
        {"nothing", u"", {}, 0, "", "", 0},
        {"a reading, cursor at its end", u"にほんご", {0, 0, 0, 0}, 4, "にほんご", "RRRR", 4},
        {"cursor inside", u"にほんご", {0, 0, 0, 0}, 1, "にほんご", "RRRR", 1},
        {"input errors are readings", u"にほ", {4, 4}, 2, "にほ", "RR", 2},
        {"the clause being converted among converted ones", u"日本語入力", {2, 2, 2, 1, 1}, 3, "日本語入力",
         "CCCTT", 3},
        {"a target not converted yet, and a fixed clause", u"にほん語", {3, 3, 5, 5}, 0, "にほん語", "TTCC", 0},
        {"attributes left out are readings", u"にほん", {1}, 3, "にほん", "TRR", 3},
        {"unknown attributes are readings", u"にほ", {9, 200}, 2, "にほ", "RR", 2},
        {"ASCII", u"nih", {0, 0, 0}, 3, "nih", "RRR", 3},
        {"a surrogate pair is one character, marked by its first unit", u"a\U00020B9Fb", {0, 1, 0, 2}, 3,
         "a\U00020B9Fb", "RTC", 2},
        {"a cursor between a pair's units counts the pair", u"\U00020B9Fx", {0, 0, 0}, 1, "\U00020B9Fx", "RR", 1},
        {"a lone high surrogate", u"a\xD842" u"b", {0, 0, 0}, 3, "a\xEF\xBF\xBD" "b", "RRR", 3},
        {"a lone low surrogate", u"\xDC9F" u"b", {1, 0}, 1, "\xEF\xBF\xBD" "b", "TR", 1},
        {"a high surrogate at the end", u"a\xD842", {0, 0}, 2, "a\xEF\xBF\xBD", "RR", 2},
        {"no cursor (negative): at the end", u"にほ", {0, 0}, -1, "にほ", "RR", 2},
        {"a cursor past the end: at the end", u"にほ", {0, 0}, 7, "にほ", "RR", 2},
        {"two- and four-byte UTF-8", u"é😀", {0, 0, 0}, 3, "é😀", "RR", 2},
    };
    for (const auto& c : cases) {
        // The checks below don't stop the loop, so this names the row in each failure message.
        SCOPED_TRACE(c.what);
        const Composition composition = imeComposition(c.text, c.attributes, c.cursor);
        EXPECT_EQ(composition.text, c.utf8);
        EXPECT_EQ(letters(composition), c.marks);
        EXPECT_EQ(composition.caret, c.caret);
    }
}

}  // namespace
