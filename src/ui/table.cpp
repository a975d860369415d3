/*
 * Renders rows of text as aligned columns, each as wide as its widest cell's display width. The
 * frame adds edge and separator glyphs around the cells, and may put a horizontal line before any
 * row index or after the last row. apply_rounded_style fills such a frame with a top line, a
 * bottom line and a line under the first row.
 */
#include "ui/table.hpp"

#include <algorithm>

#include "ui/text_width.hpp"

namespace qcli {

namespace {

std::string repeat(const std::string& glyph, std::size_t n) {
    std::string out;
    out.reserve(glyph.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += glyph;
    }
    return out;
}

std::string horizontal_line(const LineGlyphs& g, const std::vector<std::size_t>& widths) {
    std::string line = g.left;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) {
            line += g.joint;
        }
        // The fill covers the cell width plus the padding space on each side, so the line's joints
        // fall under the row's separators.
        line += repeat(g.fill, widths[c] + 2);
    }
    line += g.right;
    return line;
}

}  // namespace

std::string Table::render() const {
    if (rows_.empty()) {
        return {};
    }
    // Rows may differ in length; shorter rows get empty cells up to the longest row.
    std::size_t columns = 0;
    for (const auto& row : rows_) {
        columns = std::max(columns, row.size());
    }
    std::vector<std::vector<std::string>> cells;
    std::vector<std::vector<std::size_t>> cell_widths;
    std::vector<std::size_t> widths(columns, 0);
    cells.reserve(rows_.size());
    for (const auto& row : rows_) {
        auto& safe = cells.emplace_back();
        auto& w = cell_widths.emplace_back();
        for (std::size_t c = 0; c < columns; ++c) {
            // Widths are measured on the text as it is printed, after keep_only_colour_escapes.
            safe.push_back(c < row.size() ? keep_only_colour_escapes(row[c]) : std::string());
            w.push_back(display_width(safe.back()));
            widths[c] = std::max(widths[c], w.back());
        }
    }

    std::vector<std::string> lines;
    // Adds the horizontal line that goes before row `index`. An entry in frame_.lines takes the
    // place of the top line (index 0) or the bottom line (index equal to the row count), so at
    // most one line is drawn per index.
    auto line_at = [&](std::size_t index) {
        if (auto it = frame_.lines.find(index); it != frame_.lines.end()) {
            lines.push_back(horizontal_line(it->second, widths));
        } else if (index == 0 && frame_.top) {
            lines.push_back(horizontal_line(*frame_.top, widths));
        } else if (index == rows_.size() && frame_.bottom) {
            lines.push_back(horizontal_line(*frame_.bottom, widths));
        }
    };
    for (std::size_t r = 0; r < cells.size(); ++r) {
        line_at(r);
        std::string line = frame_.left_edge;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0) {
                line += frame_.column_separator;
            }
            line += ' ';
            line += cells[r][c];
            // One space before the cell and the shortfall plus one after pad every column to
            // widths[c] + 2; with widths[c] 5, a cell "abc" becomes " abc   ".
            line.append(widths[c] - cell_widths[r][c] + 1, ' ');
        }
        line += frame_.right_edge;
        lines.push_back(std::move(line));
    }
    // After the last row, this draws the bottom line, or a frame_.lines entry at the row count.
    line_at(cells.size());

    // Lines are joined with "\n", with none after the last one.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

Table& apply_rounded_style(Table& table, const RoundedStyle& s) {
    TableFrame frame;
    frame.top = LineGlyphs{s.top_left, s.horizontal, s.top_joint, s.top_right};
    frame.bottom = LineGlyphs{s.bottom_left, s.horizontal, s.bottom_joint, s.bottom_right};
    frame.left_edge = s.vertical;
    frame.right_edge = s.vertical;
    frame.column_separator = s.vertical;
    // Index 1 falls between the first and the second row, so the first row reads as a header.
    frame.lines[1] = LineGlyphs{s.header_left, s.horizontal, s.header_joint, s.header_right};
    table.frame() = std::move(frame);
    return table;
}

}  // namespace qcli
