/*
 * Builds the real Clock: steady time for waits, wall time for dates, and a thread sleep.
 */
#include "core/clock.hpp"

#include <thread>

namespace qcli {

Clock Clock::system() {
    return Clock{
        [] { return std::chrono::steady_clock::now(); },
        [] { return std::chrono::system_clock::now(); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

}  // namespace qcli
