/*
 * Renders how long ago an RFC 3339 time stamp was, in whole days, hours and minutes, relative to
 * now or to a given time.
 */
#include "commands/shared/age.hpp"

#include <fmt/format.h>

#include "core/rfc3339.hpp"

namespace qcli {

std::string format_age(std::string_view created_at) {
    // Reading the clock here lets the two-argument form be tested with a fixed `now`.
    return format_age(created_at, std::chrono::system_clock::now());
}

std::string format_age(std::string_view created_at, std::chrono::system_clock::time_point now) {
    auto time = parse_rfc3339(created_at);
    if (!time) {
        return "unknown age";
    }
    std::int64_t s = whole_seconds_between(*time, now);
    if (s < 0) {
        return "in the future";
    }
    std::int64_t days = s / 86400;
    std::int64_t hours = (s / 3600) % 24;
    std::int64_t minutes = (s / 60) % 60;
    // At least one whole day: 90061 s gives 1 day and (90061 / 3600) % 24 = 1 hour, shown as "1d
    // 1h ago". The minutes are dropped.
    if (s > 86399) {
        return fmt::format("{}d {}h ago", days, hours);
    }
    // Under an hour only minutes show, so 59 s reads "0m ago".
    if (hours != 0) {
        return fmt::format("{}h {}m ago", hours, minutes);
    }
    return fmt::format("{}m ago", minutes);
}

}  // namespace qcli
