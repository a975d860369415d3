#include "core/job_control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace qcli {
namespace {

std::atomic<int> host_stops{0};

void host_handler(int) {
    ++host_stops;
}

// Sets SIGTSTP's action for the life of the object, and the previous one back after.
class StopAction {
  public:
    explicit StopAction(void (*handler)(int)) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTSTP, &sa, &previous_);
    }
    ~StopAction() { ::sigaction(SIGTSTP, &previous_, nullptr); }

    static void (*current())(int) {
        struct sigaction sa;
        ::sigaction(SIGTSTP, nullptr, &sa);
        return sa.sa_handler;
    }

  private:
    struct sigaction previous_;
};

TEST(JobControl, NotesStopsAndContinuesInTheirOrderWithoutStopping) {
    StopAction host(host_handler);
    host_stops = 0;
    {
        auto watch = JobControlWatch::acquire();
        ASSERT_TRUE(watch) << watch.error().message();
        EXPECT_TRUE(watch->can_stop());
        EXPECT_EQ(watch->take(), std::nullopt);
        ::raise(SIGTSTP);
        ::raise(SIGCONT);
        EXPECT_EQ(watch->take(), JobSignal::Stop);
        EXPECT_EQ(watch->take(), JobSignal::Continue);
        EXPECT_EQ(watch->take(), std::nullopt);
    }
    // The host's handler is back, and saw none of the signals noted meanwhile.
    EXPECT_EQ(StopAction::current(), host_handler);
    EXPECT_EQ(host_stops.load(), 0);
}

TEST(JobControl, AStopNotTakenReachesTheHandlerThatComesAfter) {
    StopAction host(host_handler);
    host_stops = 0;
    {
        auto watch = JobControlWatch::acquire();
        ASSERT_TRUE(watch);
        ::raise(SIGTSTP);
    }
    EXPECT_EQ(host_stops.load(), 1);
    // Nor does a note of that time wait for the next holder.
    auto next = JobControlWatch::acquire();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->take(), std::nullopt);
}

TEST(JobControl, AnIgnoredStopStaysIgnored) {
    StopAction ignored(SIG_IGN);
    {
        auto watch = JobControlWatch::acquire();
        ASSERT_TRUE(watch);
        EXPECT_FALSE(watch->can_stop());
        EXPECT_EQ(StopAction::current(), SIG_IGN);
        ::raise(SIGTSTP);  // ignored: the test goes on
        EXPECT_EQ(watch->take(), std::nullopt);
    }
    EXPECT_EQ(StopAction::current(), SIG_IGN);
}

}  // namespace
}  // namespace qcli
