#include "api/call_timing.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

TEST(FormatElapsed, TwoDecimalsInTheLargestUnitWithAWholePart) {
    using std::chrono::nanoseconds;
    struct Case {
        long long ns;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "0.00ns"},
        {12, "12.00ns"},
        {999, "999.00ns"},
        {1000, "1.00\u00b5s"},
        {3250, "3.25\u00b5s"},
        {250'000'000, "250.00ms"},
        {1'500'000'000, "1.50s"},
        {125'000'000'000, "125.00s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_elapsed(nanoseconds(c.ns)), c.text) << c.ns;
    }
}

}  // namespace
}  // namespace qcli
