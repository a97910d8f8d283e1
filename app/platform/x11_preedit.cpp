// corvel_test: the on-the-spot composition of GLFW's window (Linux/X11)
// Requires: libX11, a locale set for LC_CTYPE (GLFW sets the environment's at initialisation
// where the program left "C"); Dear ImGui for the commit's characters.
//
// Implemented: the record of x11_preedit.h and its four preedit callbacks, the window's
// context in the on-the-spot style, the commit of its composition, and the wait for the input
// method's answer to that commit's reset. The callbacks run inside XFilterEvent, on the thread
// that polls GLFW's events, as everything else here.
//
// The answer to a reset: uim hands the composition back from XmbResetIC. ibus hands nothing
// back at once and ends the composition later, from its daemon: ibus-x11 draws it empty and
// calls done, and then, for an engine whose composition is committed at a reset (Mozc; the
// daemon commits it itself), sends the commit, which arrives as a key event of its own, one or
// more frames after the click. Each of the two comes from its own message of the daemon, so
// the commit can come a moment after done: the answer counts as given once the commit has come,
// or once a settling time has passed after done with no commit (an engine that drops its
// composition: ibus-anthy by default). The program relies on ibus sending the two in that
// order, one right after the other.
//
// Marks: input methods say what a character is only through XIM's feedback bits. Reverse and
// highlight mark the clause being converted. An underlined character is read as converted
// while some clause is being converted (a conversion is under way) and as reading otherwise.
//
// Known limits: one window's record (the program has one); feedback other than reverse,
// underline and highlight (the visible-position hints, say) draws as a reading; a commit that
// comes more than the settling time after the composition's end is taken as a commit of its
// own (measured with ibus and Mozc: 0.2 ms after it, pinned to 2 busy cores too).
#include "x11_preedit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <utility>

#include "ime_composition.h"
#include "imgui.h"

namespace x11_preedit {
namespace {

using Clock = std::chrono::steady_clock;
// How long after the composition's end a commit that belongs to the same reset may still come.
constexpr Clock::duration settlingTime = std::chrono::milliseconds(50);

// A reset that handed nothing back while a composition was under way.
struct ResetAnswer {
    bool awaited = false;
    bool ended = false;  // the done callback has come since the reset
    Clock::time_point endedAt{};
};

struct PreeditState {
    Record record;  // GLFW's window's
    XICCallback startCallback{}, drawCallback{}, caretCallback{}, doneCallback{};
    ResetAnswer resetAnswer;
    bool drawn = false;  // a draw callback since takeDrawn
};
PreeditState state;

// ---- Marks and the GUI's view of the record

bool marksTarget(XIMFeedback feedback) { return (feedback & (XIMReverse | XIMHighlight)) != 0; }

void refreshComposition(Record& record) {
    platform::Composition& composition = record.composition;
    composition.text = toUtf8(record.characters);
    const bool converting = std::any_of(record.feedback.begin(), record.feedback.end(), marksTarget);
    composition.marks.clear();
    for (XIMFeedback feedback : record.feedback)
        composition.marks.push_back(marksTarget(feedback) ? platform::Composition::Mark::Target
                                    : converting         ? platform::Composition::Mark::Converted
                                                         : platform::Composition::Mark::Reading);
    record.caret = std::min(record.caret, record.characters.size());
    composition.caret = record.caret;
}

// A count or position from the input method, within 0 to limit.
std::size_t bounded(int value, std::size_t limit) {
    return value < 0 ? 0 : std::min(static_cast<std::size_t>(value), limit);
}

// The characters of an XIMText, its length counted in characters.
std::u32string charactersOf(const XIMText& text) {
    if (text.encoding_is_wchar) {
        if (text.string.wide_char == nullptr) return {};
        std::u32string characters;
        for (std::size_t i = 0; i < text.length && text.string.wide_char[i] != 0; ++i)
            characters += static_cast<char32_t>(text.string.wide_char[i]);
        return characters;
    }
    if (text.string.multi_byte == nullptr) return {};
    std::u32string characters = decodeMultibyte(text.string.multi_byte);
    if (characters.size() > text.length) characters.resize(text.length);
    return characters;
}

// ---- The callbacks, as Xlib calls them: with the context (XICProc; the XIMCallback type of
// the attributes names an XIM, a historic slip of Xlib's header). Only start's result counts.

Bool startCallback(XIC, XPointer, XPointer) {
    start(state.record);
    return -1;  // no limit on the composition's length
}

Bool drawCallback(XIC, XPointer, XPointer data) {
    if (data != nullptr) draw(state.record, *reinterpret_cast<XIMPreeditDrawCallbackStruct*>(data));
    state.drawn = true;
    return True;
}

Bool caretCallback(XIC, XPointer, XPointer data) {
    if (data != nullptr) moveCaret(state.record, *reinterpret_cast<XIMPreeditCaretCallbackStruct*>(data));
    return True;
}

Bool doneCallback(XIC, XPointer, XPointer) {
    done(state.record);
    ResetAnswer& answer = state.resetAnswer;
    if (answer.awaited && !answer.ended) answer = {true, true, Clock::now()};
    return True;
}

}  // namespace

// ---- The record

void start(Record& record) { done(record); }

void draw(Record& record, const XIMPreeditDrawCallbackStruct& change) {
    const std::size_t first = bounded(change.chg_first, record.characters.size());
    const std::size_t length = bounded(change.chg_length, record.characters.size() - first);
    const XIMText* text = change.text;
    if (text != nullptr && text->string.multi_byte == nullptr) {
        // Feedback only: the characters stay.
        const std::size_t count = std::min<std::size_t>(text->length, record.characters.size() - first);
        for (std::size_t i = 0; i < count && text->feedback != nullptr; ++i)
            record.feedback[first + i] = text->feedback[i];
    } else {
        const std::u32string characters = text != nullptr ? charactersOf(*text) : std::u32string();
        std::vector<XIMFeedback> feedback(characters.size(), XIMUnderline);
        if (text != nullptr && text->feedback != nullptr)
            std::copy_n(text->feedback, std::min<std::size_t>(text->length, characters.size()), feedback.begin());
        record.characters.replace(first, length, characters);
        record.feedback.erase(record.feedback.begin() + first, record.feedback.begin() + first + length);
        record.feedback.insert(record.feedback.begin() + first, feedback.begin(), feedback.end());
    }
    record.caret = bounded(change.caret, record.characters.size());
    refreshComposition(record);
}

void moveCaret(Record& record, XIMPreeditCaretCallbackStruct& move) {
    const std::size_t end = record.characters.size();
    switch (move.direction) {
        case XIMAbsolutePosition: record.caret = bounded(move.position, end); break;
        case XIMForwardChar: record.caret = std::min(record.caret + 1, end); break;
        case XIMBackwardChar: record.caret = record.caret > 0 ? record.caret - 1 : 0; break;
        case XIMLineStart: record.caret = 0; break;
        case XIMLineEnd: record.caret = end; break;
        default: break;  // word and line moves: a single-line composition has no such places
    }
    refreshComposition(record);
    move.position = static_cast<int>(record.caret);
}

void done(Record& record) {
    record.characters.clear();
    record.feedback.clear();
    record.caret = 0;
    refreshComposition(record);
}

// ---- Text

std::u32string decodeMultibyte(const char* bytes) {
    std::u32string characters;
    std::mbstate_t shift{};
    std::size_t left = std::strlen(bytes);
    while (left > 0) {
        wchar_t character = 0;
        const std::size_t used = std::mbrtowc(&character, bytes, left, &shift);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            characters += U'\uFFFD';
            shift = {};
            ++bytes;
            --left;
            continue;
        }
        characters += static_cast<char32_t>(character);
        bytes += used;
        left -= used;
    }
    return characters;
}

std::string toUtf8(std::u32string_view characters) {
    std::string text;
    for (char32_t c : characters) platform::appendUtf8(text, c);
    return text;
}

// ---- GLFW's window

XIC createContext(XIC (*create)(XIM, ...), XIM inputMethod, Window window, XPoint spot) {
    state.startCallback = {nullptr, startCallback};
    state.drawCallback = {nullptr, drawCallback};
    state.caretCallback = {nullptr, caretCallback};
    state.doneCallback = {nullptr, doneCallback};
    XVaNestedList preedit = XVaCreateNestedList(
        0, XNSpotLocation, &spot, XNPreeditStartCallback, &state.startCallback, XNPreeditDrawCallback,
        &state.drawCallback, XNPreeditCaretCallback, &state.caretCallback, XNPreeditDoneCallback,
        &state.doneCallback, nullptr);
    if (preedit == nullptr) return nullptr;
    XIC context = create(inputMethod, XNInputStyle, onTheSpotStyle, XNClientWindow, window, XNFocusWindow,
                         window, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
    done(state.record);
    return context;
}

const platform::Composition& composition() { return state.record.composition; }

bool takeDrawn() { return std::exchange(state.drawn, false); }

void commit(XIC context) {
    const bool composing = !state.record.characters.empty();
    char* committed = XmbResetIC(context);
    done(state.record);
    state.resetAnswer = {composing && committed == nullptr};
    if (committed == nullptr) return;
    ImGui::GetIO().AddInputCharactersUTF8(toUtf8(decodeMultibyte(committed)).c_str());
    XFree(committed);
}

void noteText() { state.resetAnswer = {}; }

bool resetUnanswered() {
    ResetAnswer& answer = state.resetAnswer;
    if (answer.awaited && answer.ended && Clock::now() - answer.endedAt >= settlingTime) answer = {};
    return answer.awaited;
}

void forget() {
    done(state.record);
    state.resetAnswer = {};
}

}  // namespace x11_preedit
