// corvel_test: the Windows IME's composition as the platform layer's record (ime_composition.h)
#include "ime_composition.h"

namespace platform {

namespace {

Composition::Mark markOf(std::uint8_t attribute) {
    switch (attribute) {
        case imeTargetConverted:
        case imeTargetNotConverted: return Composition::Mark::Target;
        case imeConverted:
        case imeFixedConverted: return Composition::Mark::Converted;
        default: return Composition::Mark::Reading;
    }
}

}  // namespace

void appendUtf8(std::string& text, char32_t character) {
    // Replaced before the length is chosen, so a bad value takes the three-byte branch and comes
    // out as EF BF BD.
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = U'\uFFFD';
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        // Four, six and six bits, highest first: U+3042 becomes E3 81 82.
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Composition imeComposition(std::u16string_view text, std::basic_string_view<std::uint8_t> attributes,
                           long cursor) {
    Composition composition;
    // Still an index in UTF-16 units, limited to the text: for three units, a cursor of -1 or 7
    // gives 3.
    const std::size_t caretUnit =
        cursor < 0 || static_cast<std::size_t>(cursor) > text.size() ? text.size() : static_cast<std::size_t>(cursor);
    for (std::size_t unit = 0; unit < text.size();) {
        const std::size_t first = unit++;
        char32_t character = text[first];
        // The bounds test keeps a high surrogate at the very end from reading past the text. A
        // full pair also consumes its second unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        if (isHighSurrogate(text[first]) && unit < text.size() && isLowSurrogate(text[unit]))
            character = 0x10000 + ((character - 0xD800) << 10) + (text[unit++] - 0xDC00);
        else if (isHighSurrogate(text[first]) || isLowSurrogate(text[first]))
            character = 0xFFFD;
        appendUtf8(composition.text, character);
        // Attributes are indexed by unit but marks by character, so the attribute of a pair's
        // second unit is skipped. The list may be shorter than the text.
        composition.marks.push_back(markOf(first < attributes.size() ? attributes[first] : std::uint8_t{imeInput}));
        // A cursor inside a pair counts the whole character: with the pair at units 0 and 1 and
        // the cursor at 1, the caret becomes 1, after it.
        if (first < caretUnit) ++composition.caret;
    }
    return composition;
}

}  // namespace platform
