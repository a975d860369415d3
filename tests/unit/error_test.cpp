/*
 * Tests that QCLI_TRY returns the first failure early, and that context wraps an error while
 * keeping it as the cause.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') {
        return fail(std::string("not a digit: ") + c);
    }
    return c - '0';
}

Result<int> sum_digits(std::string_view text) {
    int total = 0;
    for (char c : text) {
        // Fails on "1x3" at the 'x'; the '3' is never read.
        total += QCLI_TRY(context(parse_digit(c), "Failed to read digits"));
    }
    return total;
}

TEST(Error, TryPropagatesAndContextKeepsTheCause) {
    EXPECT_EQ(sum_digits("123").value(), 6);

    auto bad = sum_digits("1x3");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Failed to read digits");
    ASSERT_NE(bad.error().cause(), nullptr);
    EXPECT_EQ(bad.error().cause()->message(), "not a digit: x");
    // chain_text joins the messages with ": ".
    EXPECT_EQ(bad.error().chain_text(), "Failed to read digits: not a digit: x");
}

TEST(Error, ContextLeavesSuccessAlone) {
    // A success passes through unchanged, and its message is not used.
    Status fine = context(Status{}, "unused");
    EXPECT_TRUE(fine);
}

}  // namespace
}  // namespace qcli
