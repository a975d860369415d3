/*
 * Tests that a Table, once given the rounded style, renders a frame whose column widths come from
 * terminal columns rather than bytes. Each test fills a table row by row, applies
 * apply_rounded_style and compares the whole rendered text. The cases cover colour escapes, wide
 * and combining characters, a header with no data rows, empty cells and control characters in
 * cells. The last test checks that styling overwrites frame glyphs set earlier on the same table.
 */
#include "ui/table.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

// The first row is drawn as the header with a line under it; the rest are data rows. The result
// has no trailing newline.
std::string rounded(std::vector<std::vector<std::string>> rows) {
    Table table;
    for (auto& row : rows) {
        table.add_row(std::move(row));
    }
    // The style changes the table itself (the last test renders the table after discarding the
    // returned value); here the returned value is rendered at once.
    return apply_rounded_style(table, RoundedStyle{}).render();
}

// Each cell has one space on either side, so a column's rule is its widest cell plus two:
// "StatusRunning" is 13 wide, giving 15 dashes.
TEST(Table, RendersTheRoundedFrame) {
    EXPECT_EQ(rounded({{"Name", "Status"}, {"n-0", "StatusRunning"}}),
              "╭──────┬───────────────╮\n"
              "│ Name │ Status        │\n"
              "├──────┼───────────────┤\n"
              "│ n-0  │ StatusRunning │\n"
              "╰──────┴───────────────╯");
}

TEST(Table, ColoursTakeNoWidth) {
    // The Status column is as wide as the word Allocated; the escapes add nothing.
    EXPECT_EQ(rounded({{"Name", "Status"}, {"a", "\x1b[32mAllocated\x1b[0m"}, {"b", "Open"}}),
              "╭──────┬───────────╮\n"
              "│ Name │ Status    │\n"
              "├──────┼───────────┤\n"
              "│ a    │ \x1b[32mAllocated\x1b[0m │\n"
              "│ b    │ Open      │\n"
              "╰──────┴───────────╯");
}

TEST(Table, WideAndCombiningCharactersAreCountedInColumns) {
    // 東京 takes four columns; e + U+0301 and the zero-width joiner sequence take one or two.
    EXPECT_EQ(rounded({{"Name", "Region"}, {"東京", "e\u0301u"}, {"ab", "\u200Bx"}}),
              "╭──────┬────────╮\n"
              "│ Name │ Region │\n"
              "├──────┼────────┤\n"
              "│ 東京 │ e\u0301u     │\n"
              "│ ab   │ \u200Bx      │\n"
              "╰──────┴────────╯");
    // Six fullwidth characters make 12 columns, which decides the width over the 1-column header:
    // 12 + 2 = 14 dashes.
    EXPECT_EQ(rounded({{"#"}, {"全角テキスト"}}),
              "╭──────────────╮\n"
              "│ #            │\n"
              "├──────────────┤\n"
              "│ 全角テキスト │\n"
              "╰──────────────╯");
}

// With no data rows the text ends at the rule under the header; no bottom line is drawn.
TEST(Table, WithoutDataRowsEndsWithTheLineUnderTheHeader) {
    EXPECT_EQ(rounded({{"Name", "FID"}}),
              "╭──────┬─────╮\n"
              "│ Name │ FID │\n"
              "├──────┼─────┤");
}

// Data rows have no rules between them, and an empty cell is padded to the full column width.
TEST(Table, HasOneInnerLineOnlyAndColumnsAsWideAsTheirHeaders) {
    EXPECT_EQ(rounded({{"Name", "Capacity"}, {"a", "1"}, {"b", "2"}, {"c", ""}}),
              "╭──────┬──────────╮\n"
              "│ Name │ Capacity │\n"
              "├──────┼──────────┤\n"
              "│ a    │ 1        │\n"
              "│ b    │ 2        │\n"
              "│ c    │          │\n"
              "╰──────┴──────────╯");
}

TEST(Table, ControlCharactersInCellsCannotReachTheTerminal) {
    // A title-setting sequence, a cursor movement and a line break in cells from outside.
    std::string text =
        rounded({{"Name"}, {"a\x1b]0;owned\x07z"}, {"b\x1b[2Jc"}, {"x\ny"}, {"\x1b[1;31mred"}});
    // A colour sequence such as the one in the last cell stays as it is and adds no width.
    EXPECT_EQ(text,
              "╭──────────────╮\n"
              "│ Name         │\n"
              "├──────────────┤\n"
              "│ a\uFFFD]0;owned\uFFFDz │\n"
              "│ b\uFFFD[2Jc       │\n"
              "│ x\uFFFDy          │\n"
              "│ \x1b[1;31mred          │\n"
              "╰──────────────╯");
}

TEST(Table, StylingReplacesTheFrameItHad) {
    Table table;
    table.add_row({"H"});
    table.add_row({"v"});
    // These glyphs are set on purpose before styling, to show that apply_rounded_style replaces
    // all of them.
    table.frame().lines[2] = LineGlyphs{"+", "=", "+", "+"};
    table.frame().column_separator = "!";
    apply_rounded_style(table, RoundedStyle{});
    EXPECT_EQ(table.render(), "╭───╮\n│ H │\n├───┤\n│ v │\n╰───╯");
}

}  // namespace
}  // namespace qcli
