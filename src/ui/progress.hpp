// Progress lines of waiting loops: one line on standard output that rewrites itself after
// each poll, "\r\x1b[K⠋ [00:04] text", with a spinner frame that advances once per poll and
// the time since the wait began.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "ui/output.hpp"

namespace qcli {

inline constexpr std::array<std::string_view, 10> kSpinnerFrames = {
    "⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏",
};

// Minutes and seconds of whole seconds (the fraction dropped), each at least two digits:
// "00:04", "01:05", "10:00", "100:00".
std::string format_minutes_seconds(std::chrono::steady_clock::duration elapsed);

// "\r\x1b[K{frame} [{MM:SS}] {text}", no line break.
std::string progress_line(std::string_view frame, std::chrono::steady_clock::duration elapsed,
                          std::string_view text);

class ProgressLine {
  public:
    // Starts the elapsed time now, on the clock's monotonic time.
    explicit ProgressLine(Clock clock, FdWriter& writer = out());

    std::chrono::steady_clock::duration elapsed() const;

    // Writes the line of the next spinner frame with the elapsed time read now, and flushes;
    // a failed write is ignored, as the next poll redraws the line anyway.
    void draw(std::string_view text);

    // Waits through the clock's sleep.
    void sleep(std::chrono::milliseconds duration) const { clock_.sleep(duration); }

    // How many lines have been drawn.
    std::uint64_t polls() const { return polls_; }

  private:
    Clock clock_;
    FdWriter* writer_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t polls_ = 0;
};

}  // namespace qcli
