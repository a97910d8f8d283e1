// Unit tests: the test window and the theme selector (test_window.h), frame by frame in a
// headless GUI context: a context with a built font atlas and a display size needs no window.
// Clicks are the mouse state of consecutive frames; what a frame drew is read back through the
// GUI library's own text log, captured from its clipboard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "font_atlas_builder.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "process.h"
#include "test_window.h"

namespace {

constexpr float displayWidth = 1080.0f;
constexpr float displayHeight = 800.0f;

std::string capturedText;

void resetApplicationState() {
    textBuffer.fill('\0');
    selectedFileName.clear();
    showDemoWindow = true;
    sliderValue = 0.0f;
    themeIndex = -1;
    frameCounter = 0;
}

std::string expectedTitle() { return std::string("[ImGui: v") + ImGui::GetVersion() + "] テスト by Zarvo 2023/07"; }

bool sameColours(const ImGuiStyle& a, const ImGuiStyle& b) {
    return std::memcmp(a.Colors, b.Colors, sizeof a.Colors) == 0;
}

ImGuiStyle themeStyle(void (*apply)(ImGuiStyle*)) {
    ImGuiStyle style;
    apply(&style);
    return style;
}

// An item that the mouse hovers along a line: its ID and the span of the line it covers.
struct HoveredItem {
    ImGuiID id;
    ImVec2 first, last;
    ImVec2 centre() const { return ImVec2((first.x + last.x) / 2, (first.y + last.y) / 2); }
};

class TestWindowTest : public testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(displayWidth, displayHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.SetClipboardTextFn = [](void*, const char* text) { capturedText = text; };
        addFonts(*io.Fonts);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        ImGui::StyleColorsDark();
        resetApplicationState();
        parkMouse();
    }

    void TearDown() override { ImGui::DestroyContext(context); }

    virtual void addFonts(ImFontAtlas& atlas) { addDefaultFont(atlas); }

    // One frame of the frame loop: the test window between the new frame and rendering.
    void frame() {
        ImGui::NewFrame();
        testWindow();
        ImGui::Render();
    }

    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }

    // One frame; returns the texts it drew, row by row, as the GUI library's log writes them.
    // The log ends with the first GUI window that ends: the test window, or a list or tooltip
    // opened inside it.
    std::string transcript() {
        startTranscript();
        testWindow();
        return finishTranscript();
    }

    void startTranscript() {
        capturedText.clear();
        ImGui::NewFrame();
        ImGui::LogToClipboard();
    }

    std::string finishTranscript() {
        ImGui::LogFinish();
        ImGui::Render();
        return capturedText;
    }

    void parkMouse() { ImGui::GetIO().MousePos = ImVec2(displayWidth - 1, displayHeight - 1); }

    // A press and a release at a point, one frame each, after a frame that hovers it.
    void click(ImVec2 point) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = point;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    ImGuiWindow* window(const std::string& name) {
        ImGuiWindow* found = ImGui::FindWindowByName(name.c_str());
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    ImGuiWindow* testWindowOnScreen() { return window(expectedTitle()); }

    // The items under a line from one point to another, in order, found by hovering each point
    // of it in its own frame.
    std::vector<HoveredItem> itemsAlong(ImVec2 from, ImVec2 to) {
        std::vector<HoveredItem> found;
        const int steps = static_cast<int>(std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)));
        for (int step = 0; step <= steps; ++step) {
            const float t = steps == 0 ? 0.0f : static_cast<float>(step) / steps;
            const ImVec2 point(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            ImGui::GetIO().MousePos = point;
            frame();
            const ImGuiID id = context->HoveredId;
            if (id == 0) continue;
            if (found.empty() || found.back().id != id) found.push_back({id, point, point});
            found.back().last = point;
        }
        parkMouse();
        frame();
        return found;
    }

    // Down the test window, a few pixels in from its left edge: every row's first item.
    std::vector<HoveredItem> testWindowColumn() {
        const ImGuiWindow* test = testWindowOnScreen();
        const float x = test->Pos.x + test->WindowPadding.x + 4;
        return itemsAlong(ImVec2(x, test->Pos.y), ImVec2(x, test->Pos.y + test->Size.y - 1));
    }

    HoveredItem testWindowItem(const char* label) {
        const ImGuiID id = testWindowOnScreen()->GetID(label);
        for (const HoveredItem& item : testWindowColumn())
            if (item.id == id) return item;
        ADD_FAILURE() << "no item " << label;
        return {};
    }

    // The open combo list: its window and its entries, top to bottom.
    std::vector<HoveredItem> openList(const char* comboLabel, ImGuiWindow** list = nullptr) {
        click(testWindowItem(comboLabel).centre());
        frames(2);  // the list takes its place and size from its entries
        ImGuiWindow* popup = context->OpenPopupStack.empty() ? nullptr : context->OpenPopupStack.back().Window;
        EXPECT_NE(popup, nullptr) << comboLabel;
        if (popup == nullptr) return {};
        if (list != nullptr) *list = popup;
        const float x = popup->Pos.x + popup->Size.x / 2;
        return itemsAlong(ImVec2(x, popup->Pos.y), ImVec2(x, popup->Pos.y + popup->Size.y - 1));
    }

    ImGuiContext* context = nullptr;
};

// ---- The window's whole content, frame by frame

TEST_F(TestWindowTest, FirstFrameDrawsEveryTextInOrderByteForByte) {
    frame();  // the window takes its size from its content in its first frames
    frame();
    resetApplicationState();
    EXPECT_EQ(transcript(),
              expectedTitle() + "\n"
              "テーマ色の選択\n"
              "--------------------------------\n"
              "\n"
              "{ ProggyClean.ttf, 13px } フォント選択 (?)\n"
              "--------------------------------\n"
              "これは日本語テキスト\n"
              "{ } ここに日本語入力\n"
              "出力: \n"
              "--------------------------------\n"
              "{ 0.000 } 浮動小数\n"
              "--------------------------------\n"
              "\n"
              "[ ファイルを開く ] 選択ファイル名 = \n"
              "--------------------------------\n"
              "描画フレームレート  16.667 ms/frame (60.0 FPS)\n"
              "経過時間 = 0.0 [s]\n"
              "--------------------------------\n"
              "\n"
              "[x] デモ・ウインドウ表示\n");
    EXPECT_EQ(frameCounter, 1);
    EXPECT_EQ(testWindowOnScreen()->Flags & (ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoCollapse),
              0);
}

TEST_F(TestWindowTest, HelpMarkerShowsTheHelpTextInATooltip) {
    frames(2);
    // Along the font selector's row, past the combo box, until the tooltip appears.
    const HoveredItem combo = testWindowItem("フォント選択");
    const ImGuiWindow* test = testWindowOnScreen();
    ImGuiIO& io = ImGui::GetIO();
    std::string text;
    for (float x = combo.last.x; x < test->Pos.x + test->Size.x && text.empty(); x += 1.0f) {
        io.MousePos = ImVec2(x, combo.centre().y);
        const std::string drawn = transcript();
        if (const std::size_t start = drawn.find("- フォントの追加"); start != std::string::npos)
            text = drawn.substr(start);
    }
    ASSERT_FALSE(text.empty()) << "no tooltip next to the font selector";
#if IMGUI_VERSION_NUM >= 19150
    // From 1.91.5 only the end of the window the log began in ends it, so the test window's
    // next line follows the tooltip: its separator, higher up than the tooltip's last line and
    // so joined to it by a space. The text itself ends without a line feed.
    const std::size_t nextLine = text.find(" --------------------------------\nこれは日本語テキスト\n");
    ASSERT_NE(nextLine, std::string::npos) << "the test window's next line does not follow the tooltip";
    text.resize(nextLine);
#else
    // Before 1.91.5 the end of any window that is not a child ends the log: the tooltip's, which
    // adds a line feed. The text itself has none.
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
#endif
    EXPECT_EQ(text.size(), 368u);
    EXPECT_EQ(text,
              "- フォントの追加は io.Fonts->AddFontFromFileTTF().\n"
              "- フォントマップは io.Fonts->GetTexDataAsXXXX() 又は io.Fonts->Build()が実行された時に追加される.\n"
              "- 詳細はFAQ と docs/FONTS.md を読んで下さいs.\n"
              "- 実行時にフォントの追加と削除が必要なら(例:DPIの変更等) NewFrame()の呼び出し前に行って下さい.");
}

TEST_F(TestWindowTest, SliderAndElapsedTimeFollowTheFrameCounter) {
    // The slider shows the value stored at the end of the previous frame.
    const struct {
        int frame;
        const char* slider;
        const char* elapsed;
    } expected[] = {
        {1, "{ 0.000 } 浮動小数", "経過時間 = 0.0 [s]"},
        {2, "{ 0.001 } 浮動小数", "経過時間 = 0.0 [s]"},
        {61, "{ 0.033 } 浮動小数", "経過時間 = 1.0 [s]"},
        {1800, "{ 0.999 } 浮動小数", "経過時間 = 30.0 [s]"},
        {1801, "{ 0.000 } 浮動小数", "経過時間 = 30.0 [s]"},
        {1802, "{ 0.001 } 浮動小数", "経過時間 = 30.0 [s]"},
    };
    int done = 0;
    for (const auto& e : expected) {
        frames(e.frame - 1 - done);
        const std::string drawn = transcript();
        done = e.frame;
        SCOPED_TRACE(e.frame);
        EXPECT_NE(drawn.find(e.slider), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(e.elapsed), std::string::npos) << drawn;
        EXPECT_EQ(frameCounter, e.frame);
        EXPECT_EQ(sliderValue, static_cast<float>((e.frame % 1800) / 1800.0));
    }
}

TEST_F(TestWindowTest, SliderValueIsTheNearestFloatOfEveryStep) {
    // n / 1800 for every remainder, against the neighbours of the stored value.
    for (int n = 1; n <= 1800; ++n) {
        frame();
        const long double exact = static_cast<long double>(n % 1800) / 1800;
        const float below = std::nextafter(sliderValue, -1.0f), above = std::nextafter(sliderValue, 2.0f);
        ASSERT_LE(std::abs(sliderValue - exact), std::abs(below - exact)) << n;
        ASSERT_LE(std::abs(sliderValue - exact), std::abs(above - exact)) << n;
    }
}

TEST_F(TestWindowTest, DraggingTheSliderHasNoLastingEffect) {
    frames(2);
    const HoveredItem slider = testWindowItem("浮動小数");
    frames(100);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(slider.first.x + 2, slider.centre().y);
    frame();
    io.MouseDown[0] = true;
    for (float x = slider.first.x; x < slider.first.x + 200; x += 20) {
        io.MousePos = ImVec2(x, slider.centre().y);
        frame();
        EXPECT_EQ(context->ActiveId, slider.id) << "the slider is being dragged";
        EXPECT_EQ(sliderValue, static_cast<float>((frameCounter % 1800) / 1800.0));
    }
    io.MouseDown[0] = false;
    frame();
    EXPECT_EQ(sliderValue, static_cast<float>((frameCounter % 1800) / 1800.0));
}

// ---- Theme selector

TEST_F(TestWindowTest, ThemeSelectorStartsWithAnEmptyPreviewOnTheDarkTheme) {
    for (const int index : {-1, 3, 7}) {
        SCOPED_TRACE(index);
        themeIndex = index;
        ImGui::StyleColorsDark();
        const std::string drawn = transcript();
        EXPECT_NE(drawn.find("\nテーマ色の選択\n"), std::string::npos) << drawn;
        EXPECT_TRUE(sameColours(ImGui::GetStyle(), themeStyle(ImGui::StyleColorsDark)));
        EXPECT_EQ(themeIndex, index);
    }
}

TEST_F(TestWindowTest, ThemePickAppliesItsThemeAgainEachTime) {
    frames(2);
    const struct {
        int entry;
        void (*theme)(ImGuiStyle*);
        const char* preview;
    } picks[] = {
        {1, ImGui::StyleColorsLight, "{ Light } テーマ色の選択"},
        {1, ImGui::StyleColorsLight, "{ Light } テーマ色の選択"},  // the entry already shown
        {2, ImGui::StyleColorsClassic, "{ Classic } テーマ色の選択"},
        {0, ImGui::StyleColorsDark, "{ Dark } テーマ色の選択"},
    };
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.preview);
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);  // undone only by a pick
        const std::vector<HoveredItem> entries = openList("テーマ色の選択");
        ASSERT_EQ(entries.size(), 3u);
        click(entries[pick.entry].centre());
        EXPECT_EQ(themeIndex, pick.entry);
        EXPECT_TRUE(sameColours(ImGui::GetStyle(), themeStyle(pick.theme)));
        EXPECT_NE(transcript().find(pick.preview), std::string::npos);
    }
}

TEST_F(TestWindowTest, ThemeSelectorReportsThePickOfItsFrameOnly) {
    // themeSelector on its own, in a window of the test's, with the result of each frame.
    const auto selectorFrame = [] {
        ImGui::NewFrame();
        ImGui::Begin("selector");
        const bool picked = themeSelector("theme");
        const ImVec2 centre((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        ImGui::End();
        ImGui::Render();
        return std::make_pair(picked, centre);
    };
    ImGuiIO& io = ImGui::GetIO();
    selectorFrame();
    const ImVec2 combo = selectorFrame().second;
    io.MousePos = combo;
    io.MouseDown[0] = true;
    EXPECT_FALSE(selectorFrame().first);
    io.MouseDown[0] = false;
    EXPECT_FALSE(selectorFrame().first);
    EXPECT_FALSE(selectorFrame().first);  // the list takes its place and size from its entries
    ImGuiWindow* popup = context->OpenPopupStack.back().Window;
    // The third entry ("Classic"): the list's lower part.
    io.MousePos = ImVec2(popup->Pos.x + popup->Size.x / 2, popup->Pos.y + popup->Size.y * 0.8f);
    EXPECT_FALSE(selectorFrame().first);
    io.MouseDown[0] = true;
    EXPECT_FALSE(selectorFrame().first);
    io.MouseDown[0] = false;
    EXPECT_TRUE(selectorFrame().first);
    EXPECT_EQ(themeIndex, 2);
    EXPECT_TRUE(sameColours(ImGui::GetStyle(), themeStyle(ImGui::StyleColorsClassic)));
    EXPECT_FALSE(selectorFrame().first);
}

// ---- Font selector

class FontSelectorTest : public TestWindowTest {
protected:
    // Two fonts of the same name, then a third.
    void addFonts(ImFontAtlas& atlas) override {
        addDefaultFont(atlas);
        addDefaultFont(atlas);
        ImFontConfig large;
        large.SizePixels = 20.0f;
        addDefaultFont(atlas, &large);
    }

    ImFont* font(int index) { return ImGui::GetIO().Fonts->Fonts[index]; }

    // Which entries of the open list are marked as selected: those with a background of the
    // header colour (a rectangle of four vertices) behind their middle.
    std::vector<bool> markedEntries(const ImGuiWindow* list, const std::vector<HoveredItem>& entries) {
        frame();  // the mouse rests outside the list, so no entry is drawn hovered
        const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
        const ImVector<ImDrawVert>& vertices = list->DrawList->VtxBuffer;
        std::vector<bool> marked(entries.size(), false);
        for (int v = 0; v + 3 < vertices.Size; ++v) {
            if (vertices[v].col != header) continue;
            const float top = std::min(vertices[v].pos.y, vertices[v + 2].pos.y);
            const float bottom = std::max(vertices[v].pos.y, vertices[v + 2].pos.y);
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (top < entries[i].centre().y && entries[i].centre().y < bottom) marked[i] = true;
            v += 3;
        }
        return marked;
    }
};

TEST_F(FontSelectorTest, ListsEveryFontDistinctAndMarksTheCurrentOne) {
    frames(2);
    ASSERT_STREQ(font(0)->GetDebugName(), font(1)->GetDebugName());
    ImGuiWindow* list = nullptr;
    const std::vector<HoveredItem> entries = openList("フォント選択", &list);
    ASSERT_EQ(entries.size(), 3u) << "two fonts of the same name are two entries";
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_EQ(markedEntries(list, entries), (std::vector<bool>{true, false, false}));
}

TEST_F(FontSelectorTest, PickBecomesTheDefaultFontFromTheNextFrame) {
    frames(2);
    const struct {
        int entry;
        const char* preview;
    } picks[] = {
        {1, "{ ProggyClean.ttf, 13px } フォント選択"},  // the second of the two same-named fonts
        {2, "{ ProggyClean.ttf, 20px } フォント選択"},
        {0, "{ ProggyClean.ttf, 13px } フォント選択"},
    };
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.entry);
        ImGuiWindow* list = nullptr;
        std::vector<HoveredItem> entries = openList("フォント選択", &list);
        ASSERT_EQ(entries.size(), 3u);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = entries[pick.entry].centre();
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        ImGui::NewFrame();
        const ImFont* inUse = ImGui::GetFont();
        testWindow();
        ImGui::Render();
        EXPECT_EQ(io.FontDefault, font(pick.entry));
        EXPECT_NE(inUse, font(pick.entry)) << "a pick shows from the next frame on";
        startTranscript();
        EXPECT_EQ(ImGui::GetFont(), font(pick.entry));
        testWindow();
        EXPECT_NE(finishTranscript().find(pick.preview), std::string::npos);
        entries = openList("フォント選択", &list);
        std::vector<bool> expected(3, false);
        expected[pick.entry] = true;
        EXPECT_EQ(markedEntries(list, entries), expected);
        click(ImVec2(1, 1));  // closes the list
    }
}

// ---- Text input and echo line

TEST_F(TestWindowTest, EchoLineShowsTheTypedTextAsIs) {
    frames(2);
    click(testWindowItem("ここに日本語入力").centre());
    const std::string typed = "%s%d 日本語テスト %%n";
    ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
    frame();
    EXPECT_STREQ(textBuffer.data(), typed.c_str());
    EXPECT_NE(transcript().find("\n出力:  " + typed + "\n"), std::string::npos);
}

TEST_F(TestWindowTest, TextBufferHoldsAtMost199BytesOfWholeCharacters) {
    frames(2);
    click(testWindowItem("ここに日本語入力").centre());
    ImGuiIO& io = ImGui::GetIO();
    std::string japanese;
    for (int i = 0; i < 70; ++i) japanese += "語";  // 210 bytes
    for (const char* typed : {japanese.c_str(), "abc"}) {
        io.AddInputCharactersUTF8(typed);
        frame();
    }
    // 66 characters of 3 bytes, then the one byte of "a" that still fits.
    EXPECT_EQ(std::strlen(textBuffer.data()), 199u);
    EXPECT_EQ(std::string(textBuffer.data()), japanese.substr(0, 198) + "a");
    EXPECT_EQ(textBuffer[199], '\0');
}

// ---- File-open line and check box

TEST_F(TestWindowTest, SelectedFileLineShowsThePathAsIs) {
    selectedFileName = "/home/ユーザー/100%s の資料.cpp";
    EXPECT_NE(transcript().find("選択ファイル名 = /home/ユーザー/100%s の資料.cpp\n"), std::string::npos);
}

TEST_F(TestWindowTest, CheckBoxFlipsTheDemoWindowFlag) {
    frames(2);
    const HoveredItem box = testWindowItem("デモ・ウインドウ表示");
    click(box.centre());
    EXPECT_FALSE(showDemoWindow);
    EXPECT_NE(transcript().find("[ ] デモ・ウインドウ表示"), std::string::npos);
    click(box.centre());
    EXPECT_TRUE(showDemoWindow);
}

// ---- Counter overflow

TEST_F(TestWindowTest, CounterOverflowEndsTheWindowAndLeavesWithTheFailure) {
    // With the font list closed, and open in the failing frame.
    for (const bool listOpen : {false, true}) {
        SCOPED_TRACE(listOpen ? "font list open" : "font list closed");
        frames(2);
        if (listOpen) openList("フォント選択");
        ASSERT_EQ(context->OpenPopupStack.empty(), !listOpen);
        frameCounter = std::numeric_limits<std::int64_t>::max();
        sliderValue = 0.25f;
        startTranscript();
        const int windowsBefore = context->CurrentWindowStack.Size;
        try {
            testWindow();
            ADD_FAILURE() << "no failure left testWindow";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.typeName, "OverflowDefect");
            EXPECT_EQ(failure.message, "over- or underflow");
        }
        // Window and list ended, the counter and the slider as they were.
        ASSERT_EQ(context->CurrentWindowStack.Size, windowsBefore);
        ASSERT_EQ(context->BeginPopupStack.Size, 0);
        EXPECT_EQ(frameCounter, std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(sliderValue, 0.25f);
        // The read-outs drawn, the check box not (the log of an open list ends with the list).
        const std::string drawn = finishTranscript();
        if (!listOpen) {
            EXPECT_NE(drawn.find("経過時間 = "), std::string::npos) << drawn;
            EXPECT_EQ(drawn.find("デモ・ウインドウ表示"), std::string::npos) << drawn;
        }
        // The frame ended cleanly, and the next one is whole again.
        frameCounter = 5;
        frame();
        EXPECT_EQ(frameCounter, 6);
        click(ImVec2(1, 1));
    }
}

}  // namespace
