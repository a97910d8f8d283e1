// corvel_test: filter strings of the native file dialog
// See file_filters.h.
#include "file_filters.h"

namespace platform {

namespace {

// Calls visit(piece) for each piece of text between separators, empty pieces included.
template <class Visit>
void forEachPiece(std::string_view text, char separator, Visit visit) {
    // A text with n separators gives n + 1 visits: "a;" visits "a" and then an empty piece, and an
    // empty text is visited once, so the visitor has to discard empty pieces itself.
    for (;;) {
        const std::size_t end = text.find(separator);
        visit(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The two cases of an ASCII letter differ only in bit 0x20: 'c' is 0x63 and 'C' is 0x43. Call it
// for letters only, since '[' would turn into '{'.
char otherCase(char c) { return static_cast<char>(c ^ 0x20); }

}  // namespace

std::vector<FileFilter> parseFileFilters(std::string_view text) {
    std::vector<FileFilter> filters;
    forEachPiece(text, ';', [&filters](std::string_view piece) {
        // Name before ":", extensions after it
        FileFilter filter;
        // Only the first colon splits: "A:b:c" gives the name "A" and the extension "b:c".
        if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
            filter.name = piece.substr(0, colon);
            piece.remove_prefix(colon + 1);
        }
        forEachPiece(piece, ',', [&filter](std::string_view extension) {
            if (!extension.empty()) filter.extensions.emplace_back(extension);
        });
        // The empty piece after a trailing ";" arrives here with both parts empty and adds
        // nothing.
        if (!filter.name.empty() || !filter.extensions.empty()) filters.push_back(std::move(filter));
    });
    return filters;
}

std::string patternList(const FileFilter& filter) {
    if (filter.extensions.empty()) return "*";
    std::string list;
    for (const std::string& extension : filter.extensions) {
        if (!list.empty()) list += ';';
        list += "*." + extension;
    }
    return list;
}

std::string filterLabel(const FileFilter& filter) {
    return filter.name.empty() ? patternList(filter) : filter.name;
}

std::string caseInsensitivePattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        if (isAsciiLetter(c)) {
            pattern += {'[', c, otherCase(c), ']'};
        } else {
            // The backslash has to go in before the character it escapes: "a[1" becomes
            // "*.[aA]\[1".
            if (c == '[' || c == '\\') pattern += '\\';
            pattern += c;
        }
    }
    return pattern;
}

}  // namespace platform
