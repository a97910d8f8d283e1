// corvel_test: the on-the-spot composition of GLFW's window (Linux/X11), inside the platform
// layer: used by x11_input_method.cpp, which creates the window's input context, and by the
// unit tests of the record.
//
// In XIM's on-the-spot style (XIMPreeditCallbacks) the input method draws nothing itself: it
// tells the program what the composition is, through four callbacks of the context (start,
// draw, caret, done), and the program draws it. The record here is the composition as those
// callbacks leave it, applied in their order as the XIM protocol specifies them:
//  - draw replaces chg_length characters from chg_first with its text (counted in characters,
//    not bytes); a null text deletes them; a text with a null string and a feedback array
//    changes only the feedback of that many characters from chg_first; its caret moves with it
//  - caret moves the caret (absolute, one character either way, to either end) and answers
//    with where it stands
//  - start and done begin and end a composition, which is empty at both
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform.h"

namespace x11_preedit {

// The style this file serves, as input methods list it (XNQueryInputStyle).
constexpr XIMStyle onTheSpotStyle = XIMPreeditCallbacks | XIMStatusNothing;

// The composition: characters, each one's XIM feedback, the caret; and the same as the GUI
// draws it.
struct Record {
    std::u32string characters;
    std::vector<XIMFeedback> feedback;  // one per character
    std::size_t caret = 0;
    platform::Composition composition;  // kept in step with the three above
};

// ---- The callbacks' work on a record, in the order a composition runs
void start(Record& record);
void draw(Record& record, const XIMPreeditDrawCallbackStruct& change);
void moveCaret(Record& record, XIMPreeditCaretCallbackStruct& move);
void done(Record& record);

// Text in the locale's multibyte encoding (what Xlib hands over where encoding_is_wchar is
// False, and what XmbResetIC returns) as characters; a byte that is no character of the
// encoding becomes U+FFFD.
std::u32string decodeMultibyte(const char* bytes);
std::string toUtf8(std::u32string_view characters);

// ---- GLFW's window in this style
// The window's context in the on-the-spot style, with the callbacks feeding the window's
// record and this spot location; null when the input method refuses it. create is Xlib's own
// XCreateIC.
XIC createContext(XIC (*create)(XIM, ...), XIM inputMethod, Window window, XPoint spot);
// The window's composition as the callbacks left it.
const platform::Composition& composition();
// Whether the input method has drawn the composition (its draw callback) since the last call.
bool takeDrawn();
// Ends the composition of context (XmbResetIC): what the input method hands back is committed
// text, delivered to the GUI as characters; the record is emptied. Where it hands nothing back
// while a composition was under way, its answer is awaited (resetUnanswered).
void commit(XIC context);
// Text reached the GUI from the window's context (Xutf8LookupString gave characters): the
// answer to a reset, when one is awaited.
void noteText();
// Whether the input method has yet to answer the last reset: neither its commit has come, nor
// the end of the composition with no commit after it.
bool resetUnanswered();
// Empties the record when the context is gone without its done callback (Xlib frees the
// contexts of an input method whose server has ended, and calls none of their callbacks).
void forget();

}  // namespace x11_preedit
