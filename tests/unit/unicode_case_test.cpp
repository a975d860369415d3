#include "core/unicode_case.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

TEST(UnicodeCase, LowersTheWholeTextAsUnicodeDoes) {
    struct Case {
        std::string text;
        std::string lower;
    } cases[] = {
        {"A100 Small", "a100 small"},
        {"8XA100", "8xa100"},
        {"ÀÉÎ", "àéî"},
        {"İ", "i\u0307"},  // one character becomes two
        {"ΟΔΟΣ", "οδος"},  // final sigma at the end of a word
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
        {"ΣΑ", "σα"},      // not final at the start
        {"Σ", "σ"},        // nor alone
        {"ΑΣ'Α", "ασ'α"},  // case-ignorable between cased letters
        {"ΑΣ.", "ας."},
        {"Ⅻ", "ⅻ"},
        {"\xff"
         "A",
         "\xff"
         "a"},  // bytes that are no UTF-8 stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
    }
}

}  // namespace
}  // namespace qcli
