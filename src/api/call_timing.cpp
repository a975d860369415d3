/*
 * Formats elapsed durations and emits the API layer's timing record. start stores the steady-clock
 * time, and finish, called after it, measures from that point only when Debug logging is enabled.
 */
#include "api/call_timing.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace qcli {

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    auto ns = static_cast<double>(elapsed.count());
    // The thresholds go from the largest unit down: 1.5e9 ns gives "1.50s", 2,500,000 ns gives
    // "2.50ms", and 999 ns falls through to "999.00ns".
    if (ns >= 1e9) {
        return fmt::format("{:.2f}s", ns / 1e9);
    }
    if (ns >= 1e6) {
        return fmt::format("{:.2f}ms", ns / 1e6);
    }
    if (ns >= 1e3) {
        return fmt::format("{:.2f}\u00b5s", ns / 1e3);
    }
    return fmt::format("{:.2f}ns", ns);
}

void CallTiming::start() {
    started_ = std::chrono::steady_clock::now();
}

void CallTiming::finish(std::string_view label) const {
    // The one read of the level a request pays while no logger wants the record.
    if (!log_enabled(LogLevel::Debug)) {
        return;
    }
    auto elapsed = std::chrono::steady_clock::now() - started_;
    log_record(
        LogLevel::Debug, kApiLogTarget,
        fmt::format("{} took {}", label,
                    format_elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed))));
}

}  // namespace qcli
