// Unit tests: the file dialog's filter strings (file_filters.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_filters.h"

#if __has_include(<fnmatch.h>)
#include <fnmatch.h>
#endif

namespace {

using platform::FileFilter;

// A filter list written out as "name(ext,ext)|name(...)" for readable comparisons.
std::string describe(const std::vector<FileFilter>& filters) {
    // An empty list gives "", while one filter with neither name nor extensions would give "()",
    // so the expected strings below tell no filter from an empty one.
    std::string text;
    for (const FileFilter& filter : filters) {
        if (!text.empty()) text += '|';
        text += filter.name + '(';
        for (std::size_t i = 0; i < filter.extensions.size(); ++i)
            text += (i > 0 ? "," : "") + filter.extensions[i];
        text += ')';
    }
    return text;
}

TEST(FileFilters, ParsesEveryShapeOfFilterString) {
    // Pieces that hold neither a name nor an extension vanish, so ":,," gives no filter at all. A
    // name alone is kept: "All:" is a filter without extensions, whereas "All", lacking the colon,
    // is read as an extension of a nameless filter.
    const struct {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"Source:c,cpp,m;Header:h,hpp", "Source(c,cpp,m)|Header(h,hpp)"},
        {"", ""},
        {";", ""},
        {";;;", ""},
        {":", ""},
        {":,,", ""},
        {"Source:c;", "Source(c)"},
        {";Source:c;;Header:h;", "Source(c)|Header(h)"},
        {"Source:c,,cpp,", "Source(c,cpp)"},
        {":c,cpp", "(c,cpp)"},           // empty name
        {"c,cpp", "(c,cpp)"},            // no ":" at all: extensions only
        {"All:", "All()"},               // a name without extensions: every file
        {"All", "(All)"},
        {"A:b:c", "A(b:c)"},             // only the first ":" separates the name
        {" Source : c , cpp ", " Source ( c , cpp )"},  // taken as written
        {"ソース:c,cpp;ヘッダ:h", "ソース(c,cpp)|ヘッダ(h)"},
        {"Tar:tar.gz,.c", "Tar(tar.gz,.c)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(platform::parseFileFilters(c.text)), c.parsed);
    }
}

TEST(FileFilters, VeryLongStringsParseWhole) {
    // Many filters, and one filter with one very long name and many extensions.
    std::string many;
    // Each piece ends in ";", the last one too, so the exact count of 20000 also shows that the
    // trailing separator adds no filter.
    for (int i = 0; i < 20000; ++i) many += "F" + std::to_string(i) + ":e" + std::to_string(i) + ";";
    const std::vector<FileFilter> filters = platform::parseFileFilters(many);
    ASSERT_EQ(filters.size(), 20000u);
    EXPECT_EQ(describe({filters.back()}), "F19999(e19999)");

    const std::string name(100000, 'n');
    std::string one = name + ":";
    // The list ends in a comma, which must not add an empty extension: the last one stays
    // "x19999".
    for (int i = 0; i < 20000; ++i) one += "x" + std::to_string(i) + ",";
    const std::vector<FileFilter> single = platform::parseFileFilters(one);
    // The size is asserted first because the lines below index the list, and back() on an empty
    // vector is undefined.
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].name, name);
    ASSERT_EQ(single[0].extensions.size(), 20000u);
    EXPECT_EQ(single[0].extensions.back(), "x19999");
}

TEST(FileFilters, PatternListsAndLabels) {
    // A filter without a name is labelled with its pattern list, and one without extensions gets
    // the pattern "*", which matches every file.
    const struct {
        FileFilter filter;
        const char* patterns;
        const char* label;
    } cases[] = {
        {{"Source", {"c", "cpp", "m"}}, "*.c;*.cpp;*.m", "Source"},
        {{"", {"h", "hpp"}}, "*.h;*.hpp", "*.h;*.hpp"},
        {{"All", {}}, "*", "All"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns);
        EXPECT_EQ(platform::patternList(c.filter), c.patterns);
        EXPECT_EQ(platform::filterLabel(c.filter), c.label);
    }
}

TEST(FileFilters, CaseInsensitivePatterns) {
    // Each ASCII letter becomes a bracket pair with its written case first, so "cpp" gives [cC]
    // and "H" gives [Hh]. Digits, "+" and Japanese characters stay as they are. An opening bracket
    // and a backslash get a backslash in front, so they match literally; a closing bracket needs
    // none, and "*" remains a wildcard.
    const struct {
        const char* extension;
        const char* pattern;
    } cases[] = {
        {"cpp", "*.[cC][pP][pP]"},
        {"H", "*.[Hh]"},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
        {"c++", "*.[cC]++"},
        {"7z", "*.7[zZ]"},
        {"[x]", "*.\\[[xX]]"},
        {"a\\b", "*.[aA]\\\\[bB]"},
        {"*", "*.*"},
        {"テキスト", "*.テキスト"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(platform::caseInsensitivePattern(c.extension), c.pattern);
    }
}

#if __has_include(<fnmatch.h>)
// The patterns against a glob matcher that compares case-sensitively, like GTK's.
TEST(FileFilters, CaseInsensitivePatternsMatchAsUsersExpect) {
    // A pattern has to match the whole name, so "main.cpp~" and, for extension c, "main.cc" fail.
    // The leading "*" can span dots, which is why "a.b.H" matches extension h.
    const struct {
        const char* extension;
        const char* fileName;
        bool matches;
    } cases[] = {
        {"cpp", "main.cpp", true},   {"cpp", "MAIN.CPP", true},    {"cpp", "main.Cpp", true},
        {"cpp", "main.c", false},    {"cpp", "main.cpp~", false},  {"c", "main.cc", false},
        {"h", "a.b.H", true},        {"[x]", "file.[X]", true},    {"[x]", "file.x", false},
        {"a\\b", "file.A\\B", true}, {"テキスト", "メモ.テキスト", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + c.fileName);
        const std::string pattern = platform::caseInsensitivePattern(c.extension);
        // fnmatch returns 0 for a match, and an error would count as no match. With flags 0 it
        // compares case-sensitively and honours backslash escapes, so the brackets alone make
        // upper and lower case match.
        EXPECT_EQ(fnmatch(pattern.c_str(), c.fileName, 0) == 0, c.matches);
    }
}
#endif

}  // namespace
