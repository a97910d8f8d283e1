// corvel_test: the window layout file
// Requires: Dear ImGui (1.86, 1.90.1 or 1.92.2b), with a current context whose first frame has
// not begun; the test window's title (test_window.h).
//
// Implemented: loadLayoutFile, which reads io.IniFilename with the library's own file reader,
// passes it through entriesLibraryCanTake and withFirstUseLayouts, and hands the text to
// ImGui::LoadIniSettingsFromMemory, so the library never reads the file itself. It then counts
// its settings as loaded and writes the file on close as usual, without the entries left out:
// a damaged file heals at the first close.
//
// The text is cut into lines and entries exactly as the library's reader cuts it: a line ends
// at a line feed or a carriage return and is read up to its first zero byte; an entry starts at
// a well-formed "[Type][Name]" line and holds the lines up to the next one. A table entry's
// lines are read into the settings the library would build from them, and those are checked.
// An entry is kept or left out whole, as its bytes stand. The library (1.86, and 1.90.1 and
// 1.92.2b alike) cannot take these "Table" entries (imgui_tables.cpp), so they are left out:
//  - a column count outside 0..64 (the most a table has in 1.86; from 1.90 a table may have 512,
//    but the loader still keeps its columns in 64-bit masks): the settings are allocated from the
//    count unchecked, so a negative or huge one overruns the heap at once; loading shifts a
//    64-bit mask by the count, undefined past 64
//  - a column "Order" outside 0..63, as the library stores it (8 bits in 1.86, 16 from 1.90),
//    or none for a column where others have one (it then stays -1): loading shifts a 64-bit mask by it and, where
//    the shift wraps, indexes the table's display order out of bounds
//  - a column "Sort" order outside -1..63: the same shift; where it wraps, the table's
//    ImGuiTableSortSpecs are indexed out of bounds (an assertion fails at its first frame)
//  - a column "Weight" of zero or not a number: the first resize of a column of that table
//    fails the library's assertion that stretch weights are positive (a negative weight is
//    reset by the table's layout)
//  - a column "Width" of zero, or none for a column where others have a width or weight (it
//    then stays zero): resizing the stretch column before it, at its narrowest, fails the
//    library's assertion that both widths stay positive (a negative width means auto-fit)
//  - column 0 hidden ("Visible" as the library stores it: 0 and 2 hide, 1 and 3 show): a
//    hideable table with every column hidden fails the library's assertion that one column is
//    enabled, at its first frame. Every table has a column 0, and the entry may name more
//    columns than the table has, so hiding column 0 can hide a table's every column
// Window entries take any value (positions and sizes are cut to 16 bits), and the library
// ignores entries of a type it has no handler for; both are kept as they are.
//
// Known limits: the library looks every entry up by a linear search, so reading takes time
// that grows with the square of the number of distinct entries (40000 window entries, about
// 1 MB: 2.3 s); none is left out for that. A table entry is judged alone, without knowing the
// table's columns, so a zero width is left out even where it would meet a stretch column, and
// a hidden column 0 even where other columns of the table stay visible (that table's layout
// then starts afresh).
#include "layout_file.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "gui_version_seams.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "test_window.h"

namespace {

// The columns the library's loader and sort checks keep in their 64-bit masks.
constexpr int maskedColumns = 64;

// ---- First-use layouts: both windows side by side inside the 1080x800 program window, the
// test window wide enough for its longest label in the largest font (14 points, 19 px)
constexpr const char* demoWindowName = "Dear ImGui Demo";
constexpr int margin = 20;
constexpr int testWindowWidth = 520, testWindowHeight = 340;
constexpr int demoWindowWidth = 500, demoWindowHeight = 620;

// ---- The library's reader

// One line as the library cuts it: [begin, end) of the text, up to a line feed or carriage
// return; the library reads it as a string, up to its first zero byte.
struct Line {
    std::size_t begin, end;
};

// The line's bytes up to its first zero byte: what the library's handlers see.
std::string lineString(std::string_view text, std::size_t begin, std::size_t end) {
    const std::string_view bytes = text.substr(begin, end - begin);
    return std::string(bytes.substr(0, bytes.find('\0')));
}

// Calls visit(line) for each line from a line's start on, in the library's order; a line starts
// after any run of line feeds and carriage returns.
template <typename Visit>
void forEachLine(std::string_view text, std::size_t from, Visit visit) {
    auto isBreak = [&text](std::size_t at) { return at < text.size() && (text[at] == '\n' || text[at] == '\r'); };
    for (std::size_t begin = from; begin < text.size();) {
        while (isBreak(begin)) ++begin;
        std::size_t end = begin;
        while (end < text.size() && !isBreak(end)) ++end;
        visit(Line{begin, end});
        begin = end + 1;
    }
}

// The type and name of a "[Type][Name]" line, each up to its first zero byte, where the library
// takes the line as the start of an entry.
struct EntryHeader {
    std::string type, name;
};

std::optional<EntryHeader> entryHeader(std::string_view text, Line line) {
    if (line.end == line.begin || text[line.begin] != '[' || text[line.end - 1] != ']') return std::nullopt;
    const std::size_t nameEnd = line.end - 1;
    const std::size_t typeEnd = text.substr(0, nameEnd).find(']', line.begin + 1);
    if (typeEnd == std::string_view::npos) return std::nullopt;
    const std::size_t nameStart = text.substr(0, nameEnd).find('[', typeEnd + 1);
    if (nameStart == std::string_view::npos) return std::nullopt;
    return EntryHeader{lineString(text, line.begin + 1, typeEnd), lineString(text, nameStart + 1, nameEnd)};
}

// The library finds an entry's handler by the hash of its type.
bool isType(const std::string& type, const char* handlerType) { return ImHashStr(type.c_str()) == ImHashStr(handlerType); }

// ---- Table entries: the values the library's table code relies on

// The settings the library builds from a table entry: its flags and columns, in the library's
// own column type (Index -1 for a column no line names).
struct TableSettings {
    ImGuiTableFlags saveFlags = ImGuiTableFlags_None;
    std::vector<ImGuiTableColumnSettings> columns;
};

// Reads one line of a table entry into settings as the library's table handler does: its
// formats, in its order, the values cut to the library's types.
void readTableLine(TableSettings& settings, const char* line) {
    float f = 0.0f;
    int columnNumber = 0, read = 0, n = 0;
    if (std::sscanf(line, "RefScale=%f", &f) == 1) return;
    if (std::sscanf(line, "Column %d%n", &columnNumber, &read) != 1) return;
    if (columnNumber < 0 || columnNumber >= static_cast<int>(settings.columns.size())) return;
    line = ImStrSkipBlank(line + read);
    char c = 0;
    ImU32 id = 0;
    ImGuiTableColumnSettings& column = settings.columns[static_cast<std::size_t>(columnNumber)];
    column.Index = static_cast<ImGuiTableColumnIdx>(columnNumber);
    if (std::sscanf(line, "UserID=0x%08X%n", &id, &read) == 1) line = ImStrSkipBlank(line + read);
    if (std::sscanf(line, "Width=%d%n", &n, &read) == 1) {
        line = ImStrSkipBlank(line + read);
        column.WidthOrWeight = static_cast<float>(n);
        column.IsStretch = 0;
        settings.saveFlags |= ImGuiTableFlags_Resizable;
    }
    if (std::sscanf(line, "Weight=%f%n", &f, &read) == 1) {
        line = ImStrSkipBlank(line + read);
        column.WidthOrWeight = f;
        column.IsStretch = 1;
        settings.saveFlags |= ImGuiTableFlags_Resizable;
    }
    if (std::sscanf(line, "Visible=%d%n", &n, &read) == 1) {
        line = ImStrSkipBlank(line + read);
        column.IsEnabled = static_cast<ImU8>(n);
    }
    if (std::sscanf(line, "Order=%d%n", &n, &read) == 1) {
        line = ImStrSkipBlank(line + read);
        column.DisplayOrder = static_cast<ImGuiTableColumnIdx>(n);
        settings.saveFlags |= ImGuiTableFlags_Reorderable;
    }
    if (std::sscanf(line, "Sort=%d%c%n", &n, &c, &read) == 2) column.SortOrder = static_cast<ImGuiTableColumnIdx>(n);
}

// Whether the library's table code can load these settings (see the list above). Where any
// column has an order, or a width or weight, every column named has one: the others keep the
// order -1 and the width 0.
bool libraryCanLoad(const TableSettings& settings) {
    const bool sized = (settings.saveFlags & ImGuiTableFlags_Resizable) != 0;
    const bool ordered = (settings.saveFlags & ImGuiTableFlags_Reorderable) != 0;
    if (!settings.columns.empty() && settings.columns[0].Index == 0 && gui_version_seams::columnHidden(settings.columns[0]))
        return false;
    for (const ImGuiTableColumnSettings& column : settings.columns) {
        if (column.Index < 0) continue;
        if (sized && (std::isnan(column.WidthOrWeight) || column.WidthOrWeight == 0.0f)) return false;
        if (ordered && (column.DisplayOrder < 0 || column.DisplayOrder >= maskedColumns)) return false;
        if (column.SortOrder < -1 || column.SortOrder >= maskedColumns) return false;
    }
    return true;
}

// The column count of a table entry's name, or nothing where the library ignores the entry.
std::optional<int> tableColumnCount(const std::string& name) {
    ImGuiID id = 0;
    int columnCount = 0;
    if (std::sscanf(name.c_str(), "0x%08X,%d", &id, &columnCount) < 2) return std::nullopt;
    return columnCount;
}

// ---- Entries

// One entry: its header, and the bytes from its header line to the next entry's.
struct Entry {
    EntryHeader header;
    std::size_t begin, end;
};

// The text before the first entry's header, which the library ignores, and the entries.
struct Layout {
    std::size_t preambleEnd = 0;
    std::vector<Entry> entries;
};

Layout entriesOf(std::string_view text) {
    Layout layout;
    layout.preambleEnd = text.size();
    forEachLine(text, 0, [&](Line line) {
        std::optional<EntryHeader> header = entryHeader(text, line);
        if (!header) return;
        if (layout.entries.empty()) layout.preambleEnd = line.begin;
        else layout.entries.back().end = line.begin;
        layout.entries.push_back({std::move(*header), line.begin, text.size()});
    });
    return layout;
}

bool entryIsSafe(std::string_view text, const Entry& entry) {
    if (!isType(entry.header.type, "Table")) return true;
    const std::optional<int> columnCount = tableColumnCount(entry.header.name);
    if (!columnCount) return true;
    if (*columnCount < 0 || *columnCount > maskedColumns) return false;
    TableSettings settings;
    settings.columns.resize(static_cast<std::size_t>(*columnCount));
    const std::string_view body = text.substr(0, entry.end);
    forEachLine(body, entry.begin, [&](Line line) {
        if (line.begin > entry.begin) readTableLine(settings, lineString(body, line.begin, line.end).c_str());
    });
    return libraryCanLoad(settings);
}

void appendWindowEntry(std::string& layout, const WindowLayout& window) {
    char lines[128];
    std::snprintf(lines, sizeof lines, "]\nPos=%d,%d\nSize=%d,%d\nCollapsed=0\n\n", window.x, window.y,
                  window.width, window.height);
    if (!layout.empty() && layout.back() != '\n' && layout.back() != '\r') layout += '\n';
    layout.append("[Window][").append(window.name).append(lines);
}

// Reads the file with the library's reader: what it reads, or nothing where it reads nothing.
std::string readLayoutFile(const char* path) {
    if (path == nullptr) return {};
    std::size_t size = 0;
    void* data = ImFileLoadToMemory(path, "rb", &size, 0);
    if (data == nullptr) return {};
    std::string text(static_cast<const char*>(data), size);
    IM_FREE(data);
    return text;
}

}  // namespace

std::string entriesLibraryCanTake(std::string_view layout) {
    const Layout parsed = entriesOf(layout);
    std::string kept(layout.substr(0, parsed.preambleEnd));
    for (const Entry& entry : parsed.entries)
        if (entryIsSafe(layout, entry)) kept.append(layout.substr(entry.begin, entry.end - entry.begin));
    return kept;
}

std::string withFirstUseLayouts(std::string layout, std::span<const WindowLayout> windows) {
    const Layout parsed = entriesOf(layout);
    for (const WindowLayout& window : windows) {
        // Found as the library finds a window's settings: by the hash of its name
        bool held = false;
        for (const Entry& entry : parsed.entries)
            held = held || (isType(entry.header.type, "Window") &&
                            ImHashStr(entry.header.name.c_str()) == ImHashStr(std::string(window.name).c_str()));
        if (!held) appendWindowEntry(layout, window);
    }
    return layout;
}

void loadLayoutFile() {
    // The file as the library would read it, then what the library can take of it
    const char* path = ImGui::GetIO().IniFilename;
    std::string layout = entriesLibraryCanTake(readLayoutFile(path));

    // A first-use layout for each window the file holds none for
    const WindowLayout windows[] = {
        {testWindowTitle(), margin, margin, testWindowWidth, testWindowHeight},
        {demoWindowName, margin + testWindowWidth + margin, margin, demoWindowWidth, demoWindowHeight},
    };
    layout = withFirstUseLayouts(std::move(layout), windows);

    // Handed over: the library reads it and counts its settings as loaded. Its int-sized buffer
    // takes a text shorter than INT_MAX bytes; a longer file counts as missing.
    if (layout.size() >= INT_MAX) layout = withFirstUseLayouts({}, windows);
    ImGui::LoadIniSettingsFromMemory(layout.c_str(), layout.size());
}
