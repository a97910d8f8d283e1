// corvel_test: filter strings of the native file dialog
// Requires: nothing but the C++ standard library; used by both systems' file dialogs.
//
// Implemented: the parser of the filter string and the glob patterns the dialogs match with.
// Syntax: filters separated by ";", a filter's name before ":", its file-name extensions after
// it, separated by ",":
//   "Source:c,cpp,m;Header:h,hpp"  ->  Source (c, cpp, m), Header (h, hpp)
// Empty filters (";;", a trailing ";") and empty extensions ("c,,cpp", a trailing ",") are
// skipped. A filter without ":" has no name, only extensions; one with a name and no extension
// ("All:") lists every file. A filter with neither name nor extension is dropped. Names and
// extensions are taken as written: no blanks are trimmed, no dots removed.
//
// Known limits: case folding of patterns covers ASCII letters only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FileFilter {
    std::string name;                     // may be empty
    std::vector<std::string> extensions;  // without the dot; empty: every file
};

std::vector<FileFilter> parseFileFilters(std::string_view text);

// The filter's patterns joined with ";": "*.c;*.cpp;*.m", or "*" when it has no extension.
std::string patternList(const FileFilter& filter);

// What a dialog shows for the filter: its name, or its pattern list when it has none.
std::string filterLabel(const FileFilter& filter);

// A glob that matches "*.extension" without regard to the case of ASCII letters, for matchers
// that compare case-sensitively: "cpp" -> "*.[cC][pP][pP]". "*" and "?" stay wildcards, as in
// the Windows dialog's patterns; "[" and "\" are escaped to stand for themselves.
std::string caseInsensitivePattern(std::string_view extension);

}  // namespace platform
