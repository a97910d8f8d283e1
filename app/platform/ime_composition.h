// corvel_test: the Windows IME's composition as the platform layer's record
// Requires: nothing but the C++ standard library, so that the unit tests build it on any system;
// used by win32_input_method.cpp.
//
// Implemented: the record (platform::Composition) from what the IME's input context gives:
// its text in UTF-16 units (GCS_COMPSTR), one attribute per unit (GCS_COMPATTR) and its cursor
// in units (GCS_CURSORPOS). The text becomes UTF-8, one mark per character and the caret a
// count of characters:
//  - a character's mark is its first unit's: ATTR_INPUT and ATTR_INPUT_ERROR (and attributes
//    the IME left out) a Reading, ATTR_CONVERTED and ATTR_FIXEDCONVERTED Converted,
//    ATTR_TARGET_CONVERTED and ATTR_TARGET_NOTCONVERTED the Target;
//  - a surrogate pair is one character; a lone surrogate becomes U+FFFD;
//  - the caret counts the characters that start before the cursor; a negative cursor, or one
//    past the end, is the end.
// And appendUtf8, which the X11 record (x11_preedit.cpp) shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

namespace platform {

// The IME's attribute values (imm.h), one byte per unit of the composition's text.
enum ImeAttribute : std::uint8_t {
    imeInput = 0,               // ATTR_INPUT
    imeTargetConverted = 1,     // ATTR_TARGET_CONVERTED
    imeConverted = 2,           // ATTR_CONVERTED
    imeTargetNotConverted = 3,  // ATTR_TARGET_NOTCONVERTED
    imeInputError = 4,          // ATTR_INPUT_ERROR
    imeFixedConverted = 5,      // ATTR_FIXEDCONVERTED
};

// One character appended to text in UTF-8; a surrogate, or a value past U+10FFFF, as U+FFFD.
void appendUtf8(std::string& text, char32_t character);

Composition imeComposition(std::u16string_view text, std::basic_string_view<std::uint8_t> attributes,
                           long cursor);

}  // namespace platform
