#include "core/natural_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qcli {
namespace {

const char* name(std::weak_ordering o) {
    return o < 0 ? "less" : o > 0 ? "greater" : "equal";
}

TEST(NaturalOrder, Cases) {
    struct Case {
        std::string left;
        std::string right;
        std::string expected;
    } cases[] = {
        {"node-2", "node-10", "less"},
        {"node-10", "node-9", "greater"},
        {"a19", "a234", "less"},
        {"a29", "a134", "less"},
        {"a123", "a124", "less"},
        {"rel2.10", "rel2.9", "greater"},
        {"007", "7", "less"},
        {"007", "07", "less"},
        {"0", "00", "less"},
        {"10", "010", "greater"},
        {"a b", "ab", "equal"},
        {"x ", "x", "equal"},
        {"1 2", "12", "less"},
        {"", "   ", "equal"},
        {"", "a", "less"},
        {"B", "a", "less"},
        {"a1", "ab", "less"},
        {"\uFF11", "2", "greater"},  // a fullwidth digit is no digit
        {"a9", "a10", "less"},
        {"a01", "a1", "less"},
        {"a001", "a01", "less"},
        {"a\u3000b\u00A0c", "abc", "equal"},  // ideographic and no-break spaces
        {"a\u200Bb", "ab", "greater"},        // zero-width space is no White_Space
        {"a\u2007b\u0085", "a b", "equal"},
        {"99999999999999999999999", "100000000000000000000000", "less"},  // no overflow
        {"x12y3", "x12y03", "greater"},  // equal runs let the comparison go on
        {"x12 3", "x12 4", "less"},
        {"é", "f", "greater"},  // code points, no locale
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name(natural_cmp(c.left, c.right)), c.expected)
            << "'" << c.left << "' vs '" << c.right << "'";
        // The reverse comparison gives the opposite answer.
        std::string reverse = c.expected == "less"      ? "greater"
                              : c.expected == "greater" ? "less"
                                                        : "equal";
        EXPECT_EQ(name(natural_cmp(c.right, c.left)), reverse)
            << "'" << c.right << "' vs '" << c.left << "'";
    }
}

// Texts from a small alphabet that provokes every rule: digits with and without leading
// zeros, white space inside and between runs, letters, a multi-byte character and a byte
// that is no UTF-8.
std::string random_text(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "0", "1", "2", "9", "00", "01", "10", " ", "\u3000", "a", "b", "A", "-", ".", "é", "\xff",
    };
    std::uniform_int_distribution<std::size_t> length(0, 6);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) {
        text += pieces[piece(rng)];
    }
    return text;
}

TEST(NaturalOrder, IsATotalOrderThatAStableSortCanUse) {
    std::mt19937 rng(20240501);
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i) {
        texts.push_back(random_text(rng));
    }
    for (const auto& a : texts) {
        EXPECT_TRUE(natural_cmp(a, a) == 0);
        for (const auto& b : texts) {
            auto ab = natural_cmp(a, b);
            ASSERT_TRUE(ab == (0 <=> natural_cmp(b, a))) << a << " | " << b;
            for (const auto& c : texts) {
                auto bc = natural_cmp(b, c);
                if (ab <= 0 && bc <= 0) {
                    ASSERT_TRUE(natural_cmp(a, c) <= 0) << a << " | " << b << " | " << c;
                }
                if (ab == 0 && bc == 0) {
                    ASSERT_TRUE(natural_cmp(a, c) == 0) << a << " | " << b << " | " << c;
                }
            }
        }
    }

    // A stable sort keeps equivalent texts in their order and leaves every neighbour pair
    // in order.
    std::vector<std::pair<std::string, int>> tagged;
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        tagged.emplace_back(texts[static_cast<std::size_t>(i)], i);
    }
    std::stable_sort(tagged.begin(), tagged.end(), [](const auto& x, const auto& y) {
        return natural_cmp(x.first, y.first) < 0;
    });
    for (std::size_t i = 1; i < tagged.size(); ++i) {
        auto o = natural_cmp(tagged[i - 1].first, tagged[i].first);
        ASSERT_TRUE(o <= 0);
        if (o == 0) {
            ASSERT_LT(tagged[i - 1].second, tagged[i].second);
        }
    }
}

}  // namespace
}  // namespace qcli
