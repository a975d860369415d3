/*
 * Tests how many terminal columns display_width gives a text, and what the three cleaners leave of
 * it. sanitize_service_text turns every control character, line breaks included, into U+FFFD,
 * along with bidi embeddings, overrides and isolates. sanitize_message_text keeps tabs and line
 * breaks. keep_only_colour_escapes keeps only complete colour sequences. Only the offending
 * character is replaced, so the rest of a sequence stays visible as plain text.
 */
#include "ui/text_width.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

// Escape sequences take no columns, whether CSI or an operating-system command ended by BEL or by
// ESC backslash. Wide characters take two, combining and zero-width characters none, and each
// invalid byte one.
TEST(TextWidth, CountsTerminalColumns) {
    struct Case {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"Allocated", 9},
        {"\x1b[32mAllocated\x1b[0m", 9},
        {"\x1b[1;38;5;208mx", 1},
        {"\x1b]0;title\x07x", 1},  // an operating-system command
        {"\x1b]0;title\x1b\\x", 1},
        {"東京", 4},
        {"ｈｉ", 4},      // fullwidth Latin
        {"e\u0301", 1},   // combining acute accent
        {"a\u200Bb", 2},  // zero-width space
        {"\u200D", 0},    // zero-width joiner
        {"⠋", 1},
        {"─│╭", 3},
        {"\xff\xfe", 2},  // invalid bytes are shown as one replacement character each
        {"a\tb", 2},      // a control character takes no column
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
    }
}

TEST(TextWidth, ServiceTextsLoseEveryControlCharacter) {
    EXPECT_EQ(sanitize_service_text("plain-name 東京"), "plain-name 東京");
    // Only the ESC byte is replaced; "[31m" stays as ordinary characters.
    EXPECT_EQ(sanitize_service_text("a\x1b[31mb"), "a\uFFFD[31mb");
    // The C1 character U+0085 and DEL are removed as well as the C0 controls.
    EXPECT_EQ(sanitize_service_text("tab\there\nnl\x7f\u0085"),
              "tab\uFFFDhere\uFFFDnl\uFFFD\uFFFD");
    // The explicit length keeps the NUL byte inside the string.
    EXPECT_EQ(sanitize_service_text(std::string("nul\0x", 5)), "nul\uFFFDx");
    // "\xc3" cut short by "(" becomes one replacement, while the three bytes of an encoded
    // surrogate become three.
    EXPECT_EQ(sanitize_service_text("bad\xc3(\xed\xa0\x80"), "bad\uFFFD(\uFFFD\uFFFD\uFFFD");
    // Every embedding, override and isolate, and the neighbours that stay (marks, separators).
    EXPECT_EQ(sanitize_service_text("\u2029\u202A\u202B\u202C\u202D\u202E\u202F"),
              "\u2029\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u202F");
    EXPECT_EQ(sanitize_service_text("\u2065\u2066\u2067\u2068\u2069\u206A"),
              "\u2065\uFFFD\uFFFD\uFFFD\uFFFD\u206A");
    // U+202E is replaced, but the right-to-left mark U+200F is not.
    EXPECT_EQ(sanitize_service_text("gpu\u202Egnp.exe\u200F"), "gpu\uFFFDgnp.exe\u200F");
}

TEST(TextWidth, MessagesKeepTheirLinesAndLoseEveryOtherControl) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // A carriage return survives only as part of "\r\n". The raw byte 0x9B and the encoded U+009B
    // each become one replacement.
    const Case cases[] = {
        {"Bid 'plain' not found", "Bid 'plain' not found"},
        {"first\nsecond\tcolumn\r\nthird\n", "first\nsecond\tcolumn\r\nthird\n"},
        {"a\rb\r", "a\uFFFDb\uFFFD"},  // a carriage return that does not end a line
        {"\x1b]52;c;aGk=\a", "\uFFFD]52;c;aGk=\uFFFD"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\",
         "\uFFFD]8;;http://x\uFFFD\\link\uFFFD]8;;\uFFFD\\"},
        {"\x1b[2J\x9b"
         "2J\u009b"
         "2J",
         "\uFFFD[2J\uFFFD"
         "2J\uFFFD"
         "2J"},
        {"a\u202Eb\u2066c", "a\uFFFDb\uFFFDc"},
        {std::string("nul\0\v\f", 6), "nul\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_message_text(c.text), c.shown) << c.text;
    }
}

// A sequence is kept only if it is complete and ends in "m". An unfinished one loses its ESC, and
// other controls are replaced even when they sit between kept colours.
TEST(TextWidth, OnlyColourSequencesSurviveTheLastLineOfDefence) {
    EXPECT_EQ(keep_only_colour_escapes("\x1b[31mred\x1b[0m"), "\x1b[31mred\x1b[0m");
    EXPECT_EQ(keep_only_colour_escapes("\x1b[2J\x1b[H"), "\uFFFD[2J\uFFFD[H");
    EXPECT_EQ(keep_only_colour_escapes("\x1b[31"), "\uFFFD[31");
    EXPECT_EQ(keep_only_colour_escapes("a\rb"), "a\uFFFDb");
    EXPECT_EQ(keep_only_colour_escapes("\x1b[32mok\u2067\x1b[0m"), "\x1b[32mok\uFFFD\x1b[0m");
}

}  // namespace
}  // namespace qcli
