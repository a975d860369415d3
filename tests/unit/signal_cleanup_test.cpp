#include "core/signal_cleanup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "in_child.hpp"

namespace qcli {
namespace {

// A thread that holds the registry when the signal arrives: the signal path waits for it and
// then runs every cleanup, and what that thread finishes runs once, not again.
TEST(SignalCleanup, TheSignalPathWaitsForTheRegistryAndRunsEachCleanupOnce) {
    auto run = in_child([] {
        add_signal_cleanup([] { report("kept "); });
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        int finished = add_signal_cleanup([&] {
            holding = true;
            while (!release) {
                std::this_thread::yield();
            }
            report("finished ");
        });
        std::thread finisher([&] { finish_signal_cleanup(finished); });
        while (!holding) {
            std::this_thread::yield();
        }
        std::atomic<pid_t> signal_tid{0};
        std::atomic<bool> returned{false};
        std::thread signal_path([&] {
            signal_tid = static_cast<pid_t>(::gettid());
            run_signal_cleanups();
            returned = true;
        });
        // Let go only once the signal path waits for the registry (or gave up on it).
        while (signal_tid == 0 || (!returned && !waits_on_a_lock(signal_tid))) {
            std::this_thread::yield();
        }
        report(returned ? "skipped " : "waited ");
        release = true;
        finisher.join();
        signal_path.join();
        ::_exit(0);
    });
    EXPECT_EQ(run.out, "waited finished kept ");
}

// After the signal path, a registration never comes back (its caller was about to make
// something that nobody would undo), and the signal path has nothing left to wait for.
TEST(SignalCleanup, NothingIsRegisteredAfterTheSignalPath) {
    auto run = in_child([] {
        run_signal_cleanups();
        std::atomic<pid_t> tid{0};
        std::atomic<bool> registered{false};
        std::thread late([&] {
            tid = static_cast<pid_t>(::gettid());
            add_signal_cleanup([] {});
            registered = true;
        });
        late.detach();
        while (tid == 0 || (!registered && !waits_on_a_lock(tid))) {
            std::this_thread::yield();
        }
        report(registered ? "registered" : "held");
        ::_exit(0);
    });
    EXPECT_EQ(run.out, "held");
}

// What is made under the registry is either not made when the signal path runs, or made and
// its cleanup registered: the signal path waits for a making in progress, and a making that
// failed registers nothing.
TEST(SignalCleanup, AMakingAndItsCleanupAreOneStep) {
    auto run = in_child([] {
        if (add_signal_cleanup_if([] { return false; }, [] { report("never made "); }) != 0) {
            report("a token for nothing ");
        }
        std::atomic<bool> making{false};
        std::atomic<bool> release{false};
        std::thread maker([&] {
            add_signal_cleanup_if(
                [&] {
                    making = true;
                    while (!release) {
                        std::this_thread::yield();
                    }
                    report("made ");
                    return true;
                },
                [] { report("undone "); });
        });
        while (!making) {
            std::this_thread::yield();
        }
        std::atomic<pid_t> signal_tid{0};
        std::thread signal_path([&] {
            signal_tid = static_cast<pid_t>(::gettid());
            run_signal_cleanups();
        });
        while (signal_tid == 0 || !waits_on_a_lock(signal_tid)) {
            std::this_thread::yield();
        }
        release = true;
        maker.join();
        signal_path.join();
        ::_exit(0);
    });
    EXPECT_EQ(run.out, "made undone ");
}

TEST(SignalCleanup, AFinishedOrRemovedCleanupIsNotRunAgain) {
    auto run = in_child([] {
        int finished = add_signal_cleanup([] { report("finished "); });
        int removed = add_signal_cleanup([] { report("removed "); });
        add_signal_cleanup([] { throw 1; });
        add_signal_cleanup([] { report("last "); });
        finish_signal_cleanup(finished);
        finish_signal_cleanup(finished);
        remove_signal_cleanup(removed);
        run_signal_cleanups();
        ::_exit(0);
    });
    EXPECT_EQ(run.out, "finished last ");
}

}  // namespace
}  // namespace qcli
