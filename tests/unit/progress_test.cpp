/*
 * Checks the elapsed-time text and a progress line that rewrites itself on each poll, driven by a
 * fake clock and written through an FdWriter into a pipe whose bytes are then read back and
 * compared.
 */
#include "ui/progress.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fake_time.hpp"

namespace qcli {
namespace {

using namespace std::chrono;

// Seconds are truncated (4999ms gives 00:04) and minutes may exceed two digits (6000s gives
// 100:00).
TEST(Progress, ElapsedTimeIsMinutesAndSecondsOfTwoDigits) {
    struct Case {
        steady_clock::duration elapsed;
        const char* text;
    } cases[] = {
        {0s, "00:00"},   {4s, "00:04"},       {4999ms, "00:04"}, {65s, "01:05"},
        {600s, "10:00"}, {600999ms, "10:00"}, {3599s, "59:59"},  {6000s, "100:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_minutes_seconds(c.elapsed), c.text);
    }
}

using testing::FakeTime;

// Reads until read returns 0 or -1, so it stops only once the pipe's write end has been closed.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(Progress, EachLineRewritesItselfWithTheNextFrameAndTheTimeSinceTheStart) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdWriter writer(fds[1], true);
    FakeTime time;
    time.now += 123s;  // the start is wherever the clock stands
    ProgressLine line(time.clock(), writer);
    std::string expected;
    // Eleven polls run one past the ten-frame cycle, so the last draw wraps back to frame 0; each
    // sleep advances the fake clock 2s, so a draw shows 2*poll seconds.
    for (int poll = 0; poll < 11; ++poll) {
        line.draw("Open | Instances: 0/2");
        expected += "\r\x1b[K" + std::string(kSpinnerFrames[poll % 10]) + " [" +
                    format_minutes_seconds(seconds(2 * poll)) + "] Open | Instances: 0/2";
        line.sleep(2000ms);
    }
    ::close(fds[1]);
    EXPECT_EQ(drain(fds[0]), expected);
    ::close(fds[0]);
    EXPECT_EQ(line.polls(), 11u);
    EXPECT_EQ(time.sleeps.size(), 11u);
    EXPECT_EQ(line.elapsed(), 22s);
    // 18 bytes: 4 for the carriage return and erase-line, 3 for the UTF-8 spinner frame, 9 for "
    // [00:00] " and 2 for "Op".
    EXPECT_EQ(expected.substr(0, 18), "\r\x1b[K⠋ [00:00] Op");
}

}  // namespace
}  // namespace qcli
