// The clocks and the sleep that waiting loops and age texts use, gathered in one value so
// that tests can hand in a fake time instead of waiting for the real one.
#pragma once

#include <chrono>
#include <functional>

namespace qcli {

struct Clock {
    // Elapsed time of waiting loops.
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    // The current date and time, for ages of time stamps.
    std::function<std::chrono::system_clock::time_point()> wall_now;
    std::function<void(std::chrono::milliseconds)> sleep;

    // The process's real clocks and a real sleep.
    static Clock system();
};

}  // namespace qcli
