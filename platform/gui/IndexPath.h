#pragma once
// A row of a table: its section and its row in that section.
#include <compare>
#include <string>

namespace gui {

struct IndexPath {
    int section = 0;
    int row = 0;
    static IndexPath forRow(int row, int section) { return {section, row}; }
    auto operator<=>(const IndexPath&) const = default;
    std::string text() const { return std::to_string(section) + "." + std::to_string(row); }
};

} // namespace gui
