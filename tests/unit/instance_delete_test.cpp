#include "commands/instance/delete.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qcli {
namespace {

TEST(WildcardMatch, Cases) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"dev-*", "dev-1", true},
        {"dev-*", "dev-", true},
        {"dev-*", "Dev-1", false},  // case matters
        {"dev-*", "my-dev-1", false},
        {"gpu-?", "gpu-1", true},
        {"gpu-?", "gpu-10", false},
        {"gpu-?", "gpu-", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"exact", "exact", true},
        {"exact", "exactly", false},
        {"*-canary", "serving-canary", true},
        {"*-canary", "serving-canary-2", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abcabc", true},
        {"a*b*c", "acb", false},
        {"*a*", "bab", true},
        {"**", "x", true},
        {"?*?", "ab", true},
        {"?*?", "a", false},
        {"a*?", "a", false},
        // Brackets and backslashes are plain characters.
        {"[ab]", "[ab]", true},
        {"[ab]", "a", false},
        {"x\\*", "x\\yz", true},
        {"x\\*", "x*", false},
        // Characters, not bytes: "?" takes one whole character of any length.
        {"gpu-?", "gpu-\u00e9", true},
        {"gpu-?", "gpu-\u4e2d", true},
        {"gpu-??", "gpu-\u4e2d", false},
        {"\u00e9*", "\u00e9t\u00e9", true},
        {"?", "\U0001F680", true},
        // A byte that is no UTF-8 is one character, equal only to the same byte.
        {"?", "\xff", true},
        {"\xc2\x80", "\x80", false},
        {"a\xff*", "a\xff-1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

// The matcher as first described: at a star, try the rest after skipping 0, 1, 2, ...
// characters. Exponential, but plain; only for short ASCII texts.
bool match_by_trying_every_skip(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip) {
            if (match_by_trying_every_skip(pattern.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    if (name.empty() || (pattern.front() != '?' && pattern.front() != name.front())) {
        return false;
    }
    return match_by_trying_every_skip(pattern.substr(1), name.substr(1));
}

// Every text over the alphabet up to that length, the empty one included.
std::vector<std::string> all_texts(std::string_view alphabet, std::size_t max_length) {
    std::vector<std::string> texts = {""};
    for (std::size_t from = 0; from < texts.size(); ++from) {
        if (texts[from].size() == max_length) {
            continue;
        }
        for (char c : alphabet) {
            texts.push_back(texts[from] + c);
        }
    }
    return texts;
}

TEST(WildcardMatch, AgreesWithTryingEverySkipOnAllShortTexts) {
    const auto patterns = all_texts("ab*?", 5);
    const auto names = all_texts("ab", 5);
    for (const auto& pattern : patterns) {
        for (const auto& name : names) {
            ASSERT_EQ(wildcard_match(pattern, name), match_by_trying_every_skip(pattern, name))
                << "pattern '" << pattern << "' name '" << name << "'";
        }
    }
}

// Trying every split of every star would take more than 10^17 steps here; the answer
// has to come back at once.
TEST(WildcardMatch, ManyStarsAgainstALongNameDoNotBacktrackWithoutEnd) {
    std::string pattern;
    for (int i = 0; i < 30; ++i) {
        pattern += "a*";
    }
    const std::string name(60, 'a');
    EXPECT_FALSE(wildcard_match(pattern + "b", name));
    EXPECT_TRUE(wildcard_match(pattern + "a", name));
    EXPECT_FALSE(wildcard_match(pattern + "a", std::string(20, 'a')));
    const std::string long_name(100000, 'a');
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*b", long_name));
    EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a", long_name));
}

BidModel bid(std::string name, BidStatus status) {
    BidModel b;
    b.fid = "bid_" + name;
    b.name = std::move(name);
    b.status = status;
    return b;
}

TEST(BidsMatchingPattern, KeepsActiveMatchesInOrder) {
    std::vector<BidModel> bids = {
        bid("dev-2", BidStatus::Open),       bid("dev-old", BidStatus::Terminated),
        bid("prod-1", BidStatus::Allocated), bid("dev-1", BidStatus::Paused),
        bid("dev-3", BidStatus::Preempting),
    };
    std::vector<std::string> fids;
    for (const BidModel& b : bids_matching_pattern(bids, "dev-*")) {
        fids.push_back(b.fid);
    }
    EXPECT_EQ(fids, (std::vector<std::string>{"bid_dev-2", "bid_dev-1", "bid_dev-3"}));
    // A Terminated bid is left out even when the pattern names it exactly.
    EXPECT_TRUE(bids_matching_pattern(bids, "dev-old").empty());
    EXPECT_EQ(bids_matching_pattern(bids, "*").size(), 4u);
}

}  // namespace
}  // namespace qcli
