/*
 * Builds the progress line that rewrites itself. The elapsed time is the clock's monotonic time
 * minus the start taken at construction, shown as minutes and seconds. The line goes out with the
 * spinner frame in one locked write and flush.
 */
#include "ui/progress.hpp"

#include <fmt/format.h>

namespace qcli {

std::string format_minutes_seconds(std::chrono::steady_clock::duration elapsed) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // A monotonic time read earlier than the start would give a negative count; it shows as
    // "00:00".
    if (s < 0) {
        s = 0;
    }
    return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

std::string progress_line(std::string_view frame, std::chrono::steady_clock::duration elapsed,
                          std::string_view text) {
    return fmt::format("\r\x1b[K{} [{}] {}", frame, format_minutes_seconds(elapsed), text);
}

ProgressLine::ProgressLine(Clock clock, FdWriter& writer)
    : clock_(std::move(clock)), writer_(&writer), start_(clock_.monotonic_now()) {}

std::chrono::steady_clock::duration ProgressLine::elapsed() const {
    return clock_.monotonic_now() - start_;
}

void ProgressLine::draw(std::string_view text) {
    // The frame wraps with the poll count, e.g. polls_ 23 draws frame 3.
    std::string_view frame = kSpinnerFrames[polls_ % kSpinnerFrames.size()];
    ++polls_;
    (void)writer_->write_flush(progress_line(frame, elapsed(), text));
}

}  // namespace qcli
