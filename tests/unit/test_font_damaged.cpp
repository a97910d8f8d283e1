// Damaged whole fonts (tests/damaged_fonts.py, made from the installed Debian fonts): whatever a
// font file holds, adding it and building the atlas neither aborts nor crashes; a font that
// cannot be rasterised whole is skipped with its one warning line, and the fonts around it keep
// their places.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "font_atlas_view.h"
#include "fonts.h"
#include "imgui.h"

namespace {

constexpr const char* ipaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
constexpr const char* ipaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

struct DamagedFont {
    std::string path;
    float sizePixels;
    std::string skipped;  // why the program skips it; empty where it keeps the font
};

// The generator's table, written once into a directory of this process's own, removed at exit.
struct DamagedFontDirectory {
    std::string path = "/tmp/corvel-damaged-fonts-" + std::to_string(getpid());
    std::vector<DamagedFont> fonts;

    DamagedFontDirectory() {
        const std::string command = "python3 " DAMAGED_FONTS_PY " " + path;
        if (std::system(command.c_str()) != 0) return;
        std::ifstream manifest(path + "/cases.tsv");
        for (std::string line; std::getline(manifest, line);) {
            std::istringstream fields(line);
            std::string file, size, why;
            std::getline(fields, file, '\t');
            std::getline(fields, size, '\t');
            std::getline(fields, why);
            fonts.push_back({file, std::stof(size), why == "-" ? "" : why});
        }
    }
    ~DamagedFontDirectory() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

const std::vector<DamagedFont>& damagedFonts() {
    static const DamagedFontDirectory directory;
    return directory.fonts;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string nameOf(const std::string& path, float sizePixels) {
    char name[64];
    std::snprintf(name, sizeof name, "%s, %.0fpx", fileName(path).c_str(), sizePixels);
    return name;
}

TEST(DamagedFonts, AreSkippedWholeOrKeptAndTheAtlasBuildsWithTheOthers) {
    ASSERT_FALSE(damagedFonts().empty()) << "the generator wrote no fonts";
    for (const DamagedFont& damaged : damagedFonts()) {
        SCOPED_TRACE(damaged.path + " at " + std::to_string(damaged.sizePixels) + " px");
        ImGuiContext* context = ImGui::CreateContext();
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        const float small = pixelSizeOf(11.0);

        // A sound font before and after it, as in the table
        testing::internal::CaptureStderr();
        addFonts(atlas, {{{ipaexGothic, 0}, small}, {{damaged.path, 0}, damaged.sizePixels}, {{ipaGothic, 0}, small}});
        const bool built = buildFontAtlas(atlas);
        const std::string warnings = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(built);
        std::vector<std::string> names;
        for (const ImFont* font : atlas.Fonts) names.emplace_back(font->GetDebugName());
        std::vector<std::string> expected{nameOf(ipaexGothic, small)};
        if (damaged.skipped.empty()) expected.push_back(nameOf(damaged.path, damaged.sizePixels));
        expected.push_back(nameOf(ipaGothic, small));
        EXPECT_EQ(names, expected);
        EXPECT_EQ(warnings, damaged.skipped.empty() ? ""
                                                    : "font file skipped: " + damaged.path + " (" + damaged.skipped + ")\n");
        for (ImFont* font : atlas.Fonts) EXPECT_NE(font_view::glyph(*font, u'A'), nullptr) << font->GetDebugName();
        ImGui::DestroyContext(context);
    }
}

TEST(DamagedFonts, WithEveryFontSkippedTheLibrarysOwnFontStandsIn) {
    const auto broken = std::find_if(damagedFonts().begin(), damagedFonts().end(),
                                     [](const DamagedFont& font) { return font.skipped.starts_with("cannot load glyph"); });
    ASSERT_NE(broken, damagedFonts().end());
    ImGuiContext* context = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    testing::internal::CaptureStderr();
    addFonts(atlas, {{{broken->path, 0}, broken->sizePixels}});
    ASSERT_EQ(addedFonts(atlas).size(), 1u);  // it passes the check: the build finds the damage
    EXPECT_TRUE(buildFontAtlas(atlas));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "font file skipped: " + broken->path + " (" + broken->skipped + ")\n");
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_STREQ(atlas.Fonts[0]->GetDebugName(), "ProggyClean.ttf, 13px");
    ImGui::DestroyContext(context);
}

}  // namespace
