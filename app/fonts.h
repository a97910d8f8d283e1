// corvel_test: Japanese font discovery
// Finds the system's Japanese fonts, on a thread of its own while the window comes up, and
// adds them to the GUI font atlas, in table order, before the first frame builds it.
//
// Two tables of the same shape, a bold and a regular face at 14 points first, then two gothic
// faces at 11 points:
//  - Windows: japaneseFontTable, files in the fonts directory "C:\WINDOWS" + "fonts"
//  - Linux: fontconfigFontTable, families and styles resolved through fontconfig; when none of
//    its rows is there, the best font fontconfig offers for Japanese, if it covers kana and
//    common kanji
// The system's doors (file attributes, fontconfig) come from platform::fontLookup(); tests hand
// in their own.
#pragma once

#include <string_view>
#include <vector>

#include "platform/platform.h"

struct ImFontAtlas;

struct FontEntry {
    const char* fileName;  // bare file name inside the fonts directory
    double pointSize;
};

inline constexpr FontEntry japaneseFontTable[] = {
    {"meiryob.ttc", 14.0},
    {"meiryo.ttc", 14.0},
    {"YuGothM.ttc", 11.0},
    {"msgothic.ttc", 11.0},
};
inline constexpr const char* windowsDirectory = "C:\\WINDOWS";
inline constexpr const char* fontsDirectoryName = "fonts";

struct FontconfigEntry {
    const char* family;
    const char* style;
    double pointSize;
};

inline constexpr FontconfigEntry fontconfigFontTable[] = {
    {"Noto Sans CJK JP", "Bold", 14.0},
    {"Noto Sans CJK JP", "Regular", 14.0},
    {"IPAexGothic", "Regular", 11.0},
    {"IPAGothic", "Regular", 11.0},
};
inline constexpr double fallbackPointSize = 14.0;  // the best Japanese font, when no row is there

// A font to add: the face of a file, at a size in pixels.
struct FontChoice {
    platform::FontFace face;
    float sizePixels;
};

// 96 dots per inch over 72 points per inch, in 32-bit floats.
float pixelSizeOf(double pointSize);

// The rows of japaneseFontTable that are files in <windows>\fonts, in table order.
std::vector<FontChoice> findInFontsDirectory(std::string_view windows,
                                             std::uint32_t (*fileAttributes)(const std::string& path));

// The rows of fontconfigFontTable that fontconfig offers as regular files, in table order; when
// there is none, the best font for Japanese, if it covers kana and common kanji.
std::vector<FontChoice> findThroughFontconfig(const platform::FontLookup& lookup);

// Maps each file once and checks with FreeType that the chosen face can be rasterised; adds it
// to the atlas, named as the library names font files ("file, 19px"), with the Japanese glyph
// ranges. A file that fails is skipped with one line on standard error. The atlas is left
// unbuilt, for buildFontAtlas (font_atlas_builder.h).
void addFonts(ImFontAtlas& atlas, const std::vector<FontChoice>& fonts);

// Starts the font work that needs no window on threads of its own: discovery, the check of each
// file, then each font's rasterising for the atlas (font_atlas_builder.h). Runs once, before
// GLFW; loadJapaneseFonts then takes what it found.
void startJapaneseFonts();

// Adds every Japanese system font found to the GUI font atlas, in table order, with the check's
// warnings. Runs once, with a current GUI context, before the first frame; waits for discovery
// where startJapaneseFonts began it, else discovers now. Sets no default font: the first font
// added is the one the GUI draws with, and with none the library adds its built-in font.
void loadJapaneseFonts();

// Waits for the font work started ahead and lets go of what no atlas took: its threads told to
// stop and joined, their files unmapped. Runs on every way out, the process's exit included.
void stopJapaneseFonts();
