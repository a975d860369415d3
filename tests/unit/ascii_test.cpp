#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qcli {
namespace {

TEST(ReadDecimalI64, Table) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string_view text;
        std::expected<std::int64_t, DecimalError> want;
    };
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"-0012", -12},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", std::unexpected(DecimalError::TooLarge)},
        {"-9223372036854775809", std::unexpected(DecimalError::TooSmall)},
        {"99999999999999999999999", std::unexpected(DecimalError::TooLarge)},
        {"", std::unexpected(DecimalError::Empty)},
        {"-", std::unexpected(DecimalError::InvalidDigit)},
        {"1 2", std::unexpected(DecimalError::InvalidDigit)},
        {"99999999999999999999x", std::unexpected(DecimalError::InvalidDigit)},
        {"١", std::unexpected(DecimalError::InvalidDigit)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_decimal_i64(c.text), c.want) << c.text;
    }
}

TEST(AsciiCase, ComparesOnlyAsciiLettersWithoutCase) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
    EXPECT_FALSE(equals_ignoring_ascii_case("inf", "infinity"));
    EXPECT_FALSE(equals_ignoring_ascii_case("É", "é"));
}

}  // namespace
}  // namespace qcli
