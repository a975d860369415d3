// Reading the time stamps the service sends ("2024-05-01T10:00:00.5+02:00").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qcli {

struct Rfc3339Time {
    std::chrono::sys_seconds seconds;  // UTC
    // Fraction of a second; above 999999999 only for a leap second (:60 is read as :59 plus
    // one more second of fraction).
    std::uint32_t nanos;
};

// A full date, "T" (also "t" or a blank), a time with an optional fraction of any length, and
// "Z" or a numeric offset "+HH:MM" of at most 23:59. Nothing may follow.
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// now - then in whole seconds, the fraction dropped (towards zero).
std::int64_t whole_seconds_between(const Rfc3339Time& then,
                                   std::chrono::system_clock::time_point now);

}  // namespace qcli
