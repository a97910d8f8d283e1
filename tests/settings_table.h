// corvel_test tests: a table whose settings imgui.ini can name, drawn as the demo window's
// tables are (resizable, reorderable, sortable, hideable; stretch and fixed columns by turns),
// for the layout file's unit tests and its fuzz target.
#pragma once

#include "imgui.h"
#include "imgui_internal.h"

// One frame of the table with this ID; resizedColumn >= 0 resizes that column to width.
inline void drawSettingsTable(const char* name, ImGuiID id, int columns, int resizedColumn, float width) {
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Sortable | ImGuiTableFlags_Hideable;
    if (!ImGui::BeginTableEx(name, id, columns, flags)) return;
    for (int column = 0; column < columns; ++column)
        ImGui::TableSetupColumn("c", column % 2 == 0 ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed);
    if (resizedColumn >= 0) ImGui::TableSetColumnWidth(resizedColumn, width);
    ImGui::TableHeadersRow();
    ImGui::TableGetSortSpecs();
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("cell");
    ImGui::EndTable();
}
