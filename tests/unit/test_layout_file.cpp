// Unit tests: the layout file (layout_file.h). What is left out of a damaged file, byte for
// byte; that the library really cannot take those entries (it crashes or fails an assertion on
// each, in a death test) while it runs on what is kept; the first-use layouts, and that a
// layout the file holds wins over them. A headless GUI context with one table of three
// columns stands in for the demo window's tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "gui_version_seams.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "layout_file.h"
#include "../settings_table.h"

namespace {

using namespace std::string_literals;

const std::string testWindowEntry = "[Window][Corvel test]\nPos=30,40\nSize=300,200\nCollapsed=0\n\n";
const std::string demoTableEntry =
    "[Table][0xC9935533,3]\nRefScale=13\nColumn 0  Width=100 Visible=1 Order=0 Sort=0v\n"
    "Column 1  Weight=1.0000 Visible=1 Order=2\nColumn 2  Weight=1.0000 Visible=0 Order=1\n\n";

// ---- What is kept: cases of one entry between two intact ones

struct FilterCase {
    const char* name;
    std::string entry;
    bool kept;
};

const FilterCase filterCases[] = {
    {"intact table", demoTableEntry, true},
    {"huge column count", "[Table][0x00000001,1000000000]\nColumn 0 Width=10\n\n", false},
    {"negative column count", "[Table][0x00000001,-5]\n\n", false},
    {"most columns", "[Table][0x00000001,64]\nColumn 63 Order=63\n\n", true},
    {"one column too many", "[Table][0x00000001,65]\n\n", false},
    {"no columns", "[Table][0x00000001,0]\n\n", true},
    {"order past the mask", "[Table][0x00000001,3]\nColumn 0 Order=64\n", false},
    {"negative order", "[Table][0x00000001,3]\nColumn 1 Width=5 Order=-1\n", false},
    {"column without order", "[Table][0x00000001,3]\nColumn 0 Order=1\nColumn 1 Width=5\n", false},
    {"order on a later line", "[Table][0x00000001,3]\nColumn 0 Width=9 Order=1\nColumn 1 Width=5\nColumn 1 Order=0\n", true},
    {"column without width", "[Table][0x00000001,3]\nColumn 0 Order=1\nColumn 1 Width=5 Order=0\n", false},
    // 256 is stored as 0 where the library keeps an order in 8 bits (1.86); from 1.90 it keeps 16
    {"order stored as 0", "[Table][0x00000001,3]\nColumn 1 Order=256\n", sizeof(ImGuiTableColumnIdx) == 1},
    {"sort past the mask", "[Table][0x00000001,3]\nColumn 2 Sort=64v\n", false},
    {"no sort", "[Table][0x00000001,3]\nColumn 2 Sort=-1v\n", true},
    {"zero weight", "[Table][0x00000001,3]\nColumn 0 Weight=0\n", false},
    {"zero weight then a width", "[Table][0x00000001,3]\nColumn 0 Weight=0\nColumn 0 Width=40\n", true},
    {"zero width", "[Table][0x00000001,3]\nColumn 1 Width=0\n", false},
    {"negative width", "[Table][0x00000001,3]\nColumn 1 Width=-1\n", true},
    {"weight not a number", "[Table][0x00000001,3]\nColumn 0 Weight=nan Order=0\n", false},
    {"negative weight", "[Table][0x00000001,3]\nColumn 0 Weight=-2\n", true},
    {"column the library ignores", "[Table][0x00000001,3]\nColumn 7 Order=99 Weight=0\n", true},
    {"first column hidden", "[Table][0x00000001,3]\nColumn 0 Visible=0\nColumn 1 Visible=1\n", false},
    {"first column hidden as 2", "[Table][0x00000001,3]\nColumn 0 Visible=2\n", false},
    {"first column shown as 3", "[Table][0x00000001,3]\nColumn 0 Visible=3\n", true},
    {"first column shown again", "[Table][0x00000001,3]\nColumn 0 Visible=0\nColumn 0 Visible=1\n", true},
    {"later columns hidden", "[Table][0x00000001,3]\nColumn 1 Visible=0\nColumn 2 Visible=0\n", true},
    {"absurd window", "[Window][Elsewhere]\nPos=-99999,99999\nSize=2147483647,-1\nCollapsed=7\n", true},
    {"type without handler", "[Docking][Data]\nDockSpace ID=0x1 Order=-900\n", true},
    {"name the library ignores", "[Table][columns,-5]\nColumn 0 Order=64\n", true},
    {"count cut by a zero byte", "[Table][0x00000001,5\0-9]\nColumn 0 Weight=3\n"s, true},
    {"bad count after a zero byte", "[Table][0x00000001,-5\0]\n"s, false},
    {"carriage returns", "[Table][0x00000001,-5]\r\rColumn 0 Width=3\r", false},
    {"malformed header inside", "[Table][0x00000001,-5]\n[Window]Pos=1,1]\nColumn 0 Width=3\n", false},
};

class LeftOutTest : public testing::TestWithParam<FilterCase> {};

TEST_P(LeftOutTest, OnlyTheEntryTheLibraryCannotTakeIsLeftOut) {
    const FilterCase& c = GetParam();
    const std::string before = "; written by hand\n" + testWindowEntry;
    const std::string after = demoTableEntry;
    const std::string expected = before + (c.kept ? c.entry : "") + after;
    EXPECT_EQ(entriesLibraryCanTake(before + c.entry + after), expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, LeftOutTest, testing::ValuesIn(filterCases),
                         [](const testing::TestParamInfo<FilterCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST(LayoutTextTest, TextWithoutEntriesStaysAsItIs) {
    for (const std::string& text : {""s, "\n\r\n"s, "Pos=1,2\n"s, "[Window]\n"s, "\0\0[\0]"s, "[]\n]["s})
        EXPECT_EQ(entriesLibraryCanTake(text), text);
}

TEST(LayoutTextTest, LastEntryWithoutLineEnd) {
    EXPECT_EQ(entriesLibraryCanTake(testWindowEntry + "[Table][0x1,-5]"), testWindowEntry);
    EXPECT_EQ(entriesLibraryCanTake(testWindowEntry + "[Table][0x1,5]"), testWindowEntry + "[Table][0x1,5]");
}

// ---- The library on a table of the same ID

// A headless context with a window holding one table of stretch columns, whose settings the
// library reads back from the layout file.
class TableFixture : public testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1080.0f, 800.0f);
        io.Fonts->Build();
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    // The table's ID, as the library finds its settings.
    static std::string tableId() {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", ImHashStr("columns", 0, ImHashStr("Layout fixture")));
        return text;
    }

    // Frames of the window and its table, stretch and fixed columns in turn; resizing a column
    // in the last one where asked.
    static void runFrames(int count, int resizedColumn = -1, int columns = 3) {
        for (int frame = 0; frame < count; ++frame) {
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            ImGui::Begin("Layout fixture");
            drawSettingsTable("columns", ImGui::GetID("columns"), columns,
                              frame == count - 1 ? resizedColumn : -1, 50.0f);
            ImGui::End();
            ImGui::Render();
        }
    }

    ImGuiContext* context = nullptr;
};

struct DamageCase {
    const char* name;
    std::string lines;       // after the table's "[Table][ID," header part
    int resizedColumn = -1;  // where the damage shows when a column is resized
    int columns = 3;         // of the table
};

// 63 columns in order, the last one with none: it keeps the order -1.
std::string lastColumnWithoutOrder() {
    std::string lines = "64]\n";
    for (int column = 0; column < 63; ++column) lines += "Column " + std::to_string(column) + " Order=" + std::to_string(column) + "\n";
    return lines + "Column 63 Width=30\n";
}

const DamageCase damageCases[] = {
    {"NegativeCount", "-5]\n"},
    {"HugeCount", "1000000000]\n"},
    {"OrderPastTheMask", "3]\nColumn 0 Order=64\nColumn 1 Order=1\nColumn 2 Order=2\n"},
    {"ColumnWithoutOrder", lastColumnWithoutOrder(), -1, 64},
    {"SortPastTheMask", "3]\nColumn 0 Sort=64v\n"},
    {"ZeroWeight", "3]\nColumn 0 Weight=0\n", 1},
    {"WeightNotANumber", "3]\nColumn 2 Weight=nan\n", 1},
    {"ZeroWidth", "64]\nColumn 1 Width=0\n", 0, 64},
    {"EveryColumnHidden", "3]\nColumn 0 Visible=0\nColumn 1 Visible=0\nColumn 2 Visible=0\n"},
    {"MoreColumnsNamedThanTheTableHas", "3]\nColumn 0 Visible=0\nColumn 1 Visible=1\n", -1, 1},
};

class DamageTest : public TableFixture, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, LibraryFailsOnTheEntryAndRunsWithoutIt) {
    const DamageCase& c = GetParam();
    const std::string layout = testWindowEntry + "[Table][" + tableId() + "," + c.lines;
    EXPECT_DEATH(
        {
            ImGui::LoadIniSettingsFromMemory(layout.data(), layout.size());
            runFrames(3, c.resizedColumn, c.columns);
        },
        "");

    const std::string kept = entriesLibraryCanTake(layout);
    EXPECT_EQ(kept, testWindowEntry);
    ImGui::LoadIniSettingsFromMemory(kept.data(), kept.size());
    runFrames(3, c.resizedColumn, c.columns);
    EXPECT_NE(gui_version_seams::findWindowSettings(ImHashStr("Corvel test")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Tables, DamageTest, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST_F(TableFixture, KeptTableSettingsAreTheLibrarysOwn) {
    // Columns reordered, hidden and resized, saved by the library, read back as it wrote them
    const std::string layout = "[Table][" + tableId() +
                               ",3]\nColumn 0  Weight=2.0000 Visible=1 Order=2 Sort=0^\n"
                               "Column 1  Weight=1.0000 Visible=0 Order=0\nColumn 2  Weight=1.0000 Visible=1 Order=1\n";
    const std::string kept = entriesLibraryCanTake(layout);
    ASSERT_EQ(kept, layout);
    ImGui::LoadIniSettingsFromMemory(kept.data(), kept.size());
    runFrames(3);
    const ImGuiTable* table = ImGui::TableFindByID(ImHashStr("columns", 0, ImHashStr("Layout fixture")));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Columns[0].DisplayOrder, 2);
    EXPECT_EQ(table->Columns[1].DisplayOrder, 0);
    EXPECT_FALSE(table->Columns[1].IsUserEnabled);
    EXPECT_EQ(table->Columns[0].SortDirection, ImGuiSortDirection_Descending);
}

// ---- First-use layouts and the file itself

const WindowLayout firstUse[] = {{"Corvel test", 20, 20, 520, 340}, {"Dear ImGui Demo", 560, 20, 500, 620}};

TEST(FirstUseTest, AddedOnlyForWindowsTheFileHoldsNoEntryFor) {
    const std::string test = "[Window][Corvel test]\nPos=20,20\nSize=520,340\nCollapsed=0\n\n";
    const std::string demo = "[Window][Dear ImGui Demo]\nPos=560,20\nSize=500,620\nCollapsed=0\n\n";
    EXPECT_EQ(withFirstUseLayouts("", firstUse), test + demo);
    EXPECT_EQ(withFirstUseLayouts(testWindowEntry, firstUse), testWindowEntry + demo);
    EXPECT_EQ(withFirstUseLayouts("[Window][Dear ImGui Demo]", firstUse), "[Window][Dear ImGui Demo]\n" + test);
    // Found by the hash of its name, as the library finds it: neither a longer name ending in
    // it nor a table of that name is an entry for the window
    EXPECT_EQ(withFirstUseLayouts("[Window][x###Corvel test]\n" + demo, firstUse), "[Window][x###Corvel test]\n" + demo + test);
    EXPECT_EQ(withFirstUseLayouts("[Table][Corvel test]\n" + demo, firstUse), "[Table][Corvel test]\n" + demo + test);
}

class LayoutFileTest : public TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        path = testing::TempDir() + "corvel-layout-" + std::to_string(getpid()) + ".ini";
        ImGui::GetIO().IniFilename = path.c_str();
    }
    void TearDown() override {
        TableFixture::TearDown();
        std::remove(path.c_str());
    }
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read() {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    static ImVec2 windowPosition(const char* name) { return ImGui::FindWindowByName(name)->Pos; }
    static void showDemoWindow() {
        ImGui::NewFrame();
        ImGui::ShowDemoWindow();
        ImGui::Render();
    }
    std::string path;
};

TEST_F(LayoutFileTest, MissingFileGivesTheFirstUseLayoutAndIsWrittenOnSave) {
    loadLayoutFile();
    EXPECT_TRUE(context->SettingsLoaded);
    showDemoWindow();
    EXPECT_EQ(windowPosition("Dear ImGui Demo").x, 560.0f);
    ImGui::SaveIniSettingsToDisk(path.c_str());
    EXPECT_NE(read().find("[Window][Dear ImGui Demo]\nPos=560,20\nSize=500,620\n"), std::string::npos);
}

TEST_F(LayoutFileTest, SavedLayoutWinsAndDamageHealsOnSave) {
    write("[Window][Dear ImGui Demo]\nPos=7,9\nSize=300,300\nCollapsed=0\n\n[Table][0x00000001,-5]\n");
    loadLayoutFile();
    showDemoWindow();
    EXPECT_EQ(windowPosition("Dear ImGui Demo").x, 7.0f);
    EXPECT_EQ(windowPosition("Dear ImGui Demo").y, 9.0f);
    ImGui::SaveIniSettingsToDisk(path.c_str());
    const std::string saved = read();
    EXPECT_EQ(saved.find("[Table]"), std::string::npos);
    EXPECT_EQ(entriesLibraryCanTake(saved), saved);
}

}  // namespace
