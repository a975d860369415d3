#include "core/text_cut.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qcli {
namespace {

TEST(TextCut, KeepsTheStartOnWholeCharactersAndMarksTheCut) {
    const std::string note = "... [output cut at 4 bytes]";
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"abcd", "abcd"},                // at the bound: whole, no note
        {"abcde", "abcd" + note},        // one byte past it
        {"ab\ncd\nef", "ab\nc" + note},  // line breaks count as bytes
        {"abc\u00e9", "abc" + note},     // a two-byte character split by the bound
        {"a\u20acb", "a\u20ac" + note},  // a three-byte one that ends at the bound
        {"ab\u20ac", "ab" + note},       // ... and one that does not
        {"\U0001F600x", "\U0001F600" + note},
        {"x\U0001F600", "x" + note},
        {"\x80\x80\x80\x80\x80\x80", "\x80\x80\x80\x80" + note},  // no characters: at the bound
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_text(c.text, 4, "output"), c.expected) << c.text;
    }
    EXPECT_EQ(cut_text("abc", 0, "body"), "... [body cut at 0 bytes]");
}

}  // namespace
}  // namespace qcli
