/*
 * Checks parse_rfc3339, which reads an RFC 3339 text into UTC seconds plus nanoseconds, and
 * whole_seconds_between, which measures from a parsed stamp to another instant. Every accepted
 * spelling in the first test is compared with the 10:00 UTC instant parsed first, so offsets,
 * lower-case letters, a space separator and fractions must all land on it. The second test lists
 * texts that must be refused, and the third shows how fractions are cut from second counts.
 */
#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsTimeStampsWithTheirOffsets) {
    auto z = parse_rfc3339("2024-05-01T10:00:00Z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->seconds, sys_days(2024y / May / 1) + 10h);
    EXPECT_EQ(z->nanos, 0u);

    // In the +23:59 row, local midnight of May 1 minus 23 h 59 min is 00:01 on April 30 UTC. The
    // leap second 23:59:60 comes back as 23:59:59 with a full 1000000000 nanos. A twelve-digit
    // fraction still gives 123456789 nanos.
    struct Case {
        const char* text;
        sys_seconds seconds;
        std::uint32_t nanos;
    } cases[] = {
        {"2024-05-01T12:00:00+02:00", z->seconds, 0},
        {"2024-05-01T08:30:00-01:30", z->seconds, 0},
        {"2024-05-01t10:00:00z", z->seconds, 0},
        {"2024-05-01 10:00:00Z", z->seconds, 0},
        {"2024-05-01T10:00:00.5Z", z->seconds, 500000000},
        {"2024-05-01T10:00:00.123456789123Z", z->seconds, 123456789},
        {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29), 0},
        {"2016-12-31T23:59:60Z", sys_days(2016y / December / 31) + 23h + 59min + 59s, 1000000000},
        {"2024-05-01T00:00:00+23:59", sys_days(2024y / April / 30) + 1min, 0},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
}

TEST(Rfc3339, RefusesWhatIsNoTimeStamp) {
    for (const char* text : {
             "",
             "yesterday",
             "2024-05-01",
             "2024-05-01T10:00:00",        // no offset
             "2024-05-01T10:00Z",          // no seconds
             "2024-05-01T10:00:00.Z",      // an empty fraction
             "2024-05-01T10:00:00+24:00",  // offset beyond 23:59
             "2024-05-01T10:00:00+02:60",
             "2024-05-01T10:00:00+0200",
             "2023-02-29T10:00:00Z",
             "2024-13-01T10:00:00Z",
             "2024-05-01T24:00:00Z",
             "2024-05-01T10:60:00Z",
             "2024-05-01T10:00:61Z",
             "2024-05-01T10:00:00Z ",
             "24-05-01T10:00:00Z",
             "2024-05-01X10:00:00Z",
         }) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
}

TEST(Rfc3339, WholeSecondsDropTheFractionTowardsZero) {
    auto t = *parse_rfc3339("2024-05-01T10:00:00.5Z");
    auto base = sys_days(2024y / May / 1) + 10h;
    // t is 10:00:00.5, so base + 60 s lies 59.5 s after it and counts 59, and base + 500 ms lies
    // exactly 0 s after it.
    EXPECT_EQ(whole_seconds_between(t, base + 60s), 59);
    EXPECT_EQ(whole_seconds_between(t, base + 500ms), 0);
    EXPECT_EQ(whole_seconds_between(t, base - 1s), -1);  // -1.5 s
    // The latest stamp a four-digit year can spell, measured back to 1970, gives a negative count
    // far beyond 32 bits.
    EXPECT_EQ(whole_seconds_between(*parse_rfc3339("9999-12-31T23:59:59Z"),
                                    sys_days(1970y / January / 1)),
              -253402300799);
}

}  // namespace
}  // namespace qcli
