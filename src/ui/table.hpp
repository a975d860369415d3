// Framed text tables. Every table of the program is built from rows of cells, framed once by
// apply_rounded_style and rendered once:
//
//   ╭──────┬───────────────╮
//   │ Name │ Status        │
//   ├──────┼───────────────┤
//   │ n-0  │ StatusRunning │
//   ╰──────┴───────────────╯
//
// Columns are as wide as their widest cell in terminal columns (colour escapes count for
// nothing), every cell left-aligned with one blank on either side, nothing truncated.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qcli {

// One horizontal line of a frame: its left end, the glyph repeated over each column, the
// joint at each inner column boundary, its right end.
struct LineGlyphs {
    std::string left;
    std::string fill;
    std::string joint;
    std::string right;
};

struct TableFrame {
    std::optional<LineGlyphs> top;
    std::optional<LineGlyphs> bottom;
    std::string left_edge;
    std::string right_edge;
    std::string column_separator;
    // Lines inside the table by index: line i is drawn before row i (after i rows). A line at
    // index 0 takes the place of the top line, one at the number of rows that of the bottom.
    std::map<std::size_t, LineGlyphs> lines;
};

// The one frame style of the program.
struct RoundedStyle {
    std::string horizontal = "─";
    std::string top_left = "╭";
    std::string top_right = "╮";
    std::string bottom_left = "╰";
    std::string bottom_right = "╯";
    std::string top_joint = "┬";
    std::string bottom_joint = "┴";
    std::string vertical = "│";
    std::string header_left = "├";
    std::string header_right = "┤";
    std::string header_joint = "┼";
};

class Table {
  public:
    // The first row added is the header row.
    void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

    const std::vector<std::vector<std::string>>& rows() const { return rows_; }
    TableFrame& frame() { return frame_; }
    const TableFrame& frame() const { return frame_; }

    // The lines joined by "\n", without a line break after the last one. Control characters
    // in cells (other than colour sequences) are shown as U+FFFD.
    std::string render() const;

  private:
    std::vector<std::vector<std::string>> rows_;
    TableFrame frame_;
};

// Drops whatever frame the table had and gives it the rounded frame: outer lines, edges and
// column separators, and one line under the header row; none between data rows.
Table& apply_rounded_style(Table& table, const RoundedStyle& style);

}  // namespace qcli
