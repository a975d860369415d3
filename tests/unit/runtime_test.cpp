#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/signal_task.hpp"
#include "in_child.hpp"
#include "refused_allocations.hpp"
#include "ui/output.hpp"

namespace qcli {
namespace {

TEST(Runtime, JoinsTasksAndReportsAThrowingTaskAsFailed) {
    Runtime rt;
    auto good = rt.spawn([] { return 41 + 1; });
    auto bad = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
    std::atomic<bool> ran{false};
    rt.spawn([&] { ran = true; });  // never joined by hand: shutdown must wait for it

    EXPECT_EQ(good.join().value(), 42);
    auto failed = bad.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "boom");
    rt.shutdown();
    EXPECT_TRUE(ran);
}

// A task whose thread cannot be kept fails to spawn and never runs; the runtime goes on.
TEST(Runtime, ASpawnWithoutRoomToKeepTheThreadThrowsAndStartsNothing) {
    Runtime rt;
    std::atomic<int> ran{0};
    int spawned = 0;
    bool refused = false;
    {
        // The task's own state is far smaller; the list of threads grows past it soon.
        RefusedAllocations refusal(256);
        for (int i = 0; i < 1000 && !refused; ++i) {
            try {
                rt.spawn([&] { ++ran; });
                ++spawned;
            } catch (const std::bad_alloc&) {
                refused = true;
            }
        }
    }
    ASSERT_TRUE(refused);
    EXPECT_GT(spawned, 0);
    EXPECT_EQ(rt.spawn([] { return 7; }).join().value(), 7);
    rt.shutdown();
    EXPECT_EQ(ran.load(), spawned);
}

std::string read_all(int fd) {
    std::string data;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

void host_handler(int) {}

struct SignalCase {
    int signo;
    int status;
    bool to_file;  // standard output a file opened for appending, else a pipe
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << ::strsignal(c.signo) << (c.to_file ? ", output to a file" : ", output to a pipe");
}

class SignalPath : public ::testing::TestWithParam<SignalCase> {};

// A child process runs a runtime with the signal task, leaves text in the stdout buffer and
// waits; the signal must end it with 128+n after the buffered text and the two sequences.
TEST_P(SignalPath, EndsTheProcessAfterRestoringTheTerminal) {
    const SignalCase c = GetParam();
    char path[] = "/tmp/qcli-signal-XXXXXX";
    int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "before\n", 7), 7);
    auto run = in_child([&] {
        if (c.to_file) {
            ::dup2(::open(path, O_WRONLY | O_APPEND), 1);
        }
        // A handler of the host's own for SIGINT, as the Python host has; the rest default.
        ::signal(SIGINT, host_handler);
        Runtime rt;
        spawn_signal_task(rt);
        (void)out().write("partial line");  // no line break: stays buffered
        ::kill(::getpid(), c.signo);
        for (;;) {
            ::pause();
        }
    });
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.wait_status), c.status);
    ::lseek(file, 0, SEEK_SET);
    std::string in_file = read_all(file);
    if (c.to_file) {
        EXPECT_EQ(in_file, "before\npartial line\x1b[?25h\x1b[0m");
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_EQ(run.out, "partial line\x1b[?25h\x1b[0m");
    }
    ::close(file);
    ::unlink(path);
}

// Every signal that would end the process by default and that can be caught, less the ones
// the kernel sends for a fault of the process itself.
INSTANTIATE_TEST_SUITE_P(
    Signals, SignalPath,
    ::testing::Values(
        SignalCase{SIGINT, 130, false}, SignalCase{SIGTERM, 143, false},
        SignalCase{SIGHUP, 129, false}, SignalCase{SIGINT, 130, true},
        SignalCase{SIGQUIT, 128 + SIGQUIT, false}, SignalCase{SIGUSR1, 128 + SIGUSR1, false},
        SignalCase{SIGUSR2, 128 + SIGUSR2, false}, SignalCase{SIGALRM, 128 + SIGALRM, false},
        SignalCase{SIGVTALRM, 128 + SIGVTALRM, false}, SignalCase{SIGPROF, 128 + SIGPROF, false},
        SignalCase{SIGXCPU, 128 + SIGXCPU, false}, SignalCase{SIGXFSZ, 128 + SIGXFSZ, false}),
    [](const auto& info) {
        return "Status" + std::to_string(info.param.status) +
               (info.param.to_file ? "ToFile" : "ToPipe");
    });

TEST(SignalWatch, PutsThePreviousHandlersBackAfterTheLastHolder) {
    struct sigaction before;
    ::sigaction(SIGINT, nullptr, &before);
    {
        Runtime a;
        Runtime b;
        spawn_signal_task(a);
        spawn_signal_task(b);
        a.shutdown();
        struct sigaction during;
        ::sigaction(SIGINT, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);  // b still holds the watch
    }
    struct sigaction after;
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// INT, TERM and HUP are ours while the watch is held, whatever the host had; the others only
// where they would end the process: a profiler's SIGPROF handler, signal.alarm's SIGALRM and
// an ignored SIGXFSZ stay the host's. Everything comes back as it was.
TEST(SignalWatch, TakesTheSignalsThatEndTheProcessAndPutsThemBack) {
    auto run = in_child([] {
        const int watched[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                               SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
        const int hosts[] = {SIGPROF, SIGALRM, SIGXFSZ};
        struct sigaction profiler {};
        profiler.sa_handler = host_handler;
        profiler.sa_flags = SA_RESTART | SA_ONSTACK;
        ::sigaction(SIGPROF, &profiler, nullptr);
        ::signal(SIGXFSZ, SIG_IGN);
        ::signal(SIGALRM, host_handler);
        ::signal(SIGINT, host_handler);
        struct sigaction before[NSIG] {};
        for (int signo : watched) {
            ::sigaction(signo, nullptr, &before[signo]);
        }
        {
            Runtime rt;
            spawn_signal_task(rt);
            for (int signo : watched) {
                struct sigaction during {};
                ::sigaction(signo, nullptr, &during);
                bool host_keeps =
                    std::find(std::begin(hosts), std::end(hosts), signo) != std::end(hosts);
                if ((during.sa_handler == before[signo].sa_handler) != host_keeps) {
                    report(std::string(host_keeps ? "taken: " : "not taken: ") +
                           ::strsignal(signo) + "\n");
                }
            }
        }
        for (int signo : watched) {
            struct sigaction after {};
            ::sigaction(signo, nullptr, &after);
            // The C library adds a flag of its own to every handler it installs.
            constexpr int kCallerFlags =
                SA_RESTART | SA_ONSTACK | SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
            if (after.sa_handler != before[signo].sa_handler ||
                (after.sa_flags & kCallerFlags) != (before[signo].sa_flags & kCallerFlags)) {
                report(std::string("not put back: ") + ::strsignal(signo) + "\n");
            }
        }
        ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0) << run.out;
    EXPECT_EQ(run.out, "");
}

// A write past the file size limit fails with EFBIG and raises SIGXFSZ. Where that would end
// the process, it ends as on any other signal, after the cleanups; where the host ignores it
// (as Python does), the write's EFBIG is all there is, and the process goes on.
TEST(SignalPath, AWritePastTheFileSizeLimitEndsTheProcessOnlyWhereSigxfszWould) {
    for (bool ignored : {false, true}) {
        char path[] = "/tmp/qcli-file-size-XXXXXX";
        int file = ::mkstemp(path);
        ASSERT_GE(file, 0);
        auto run = in_child([&] {
            if (ignored) {
                ::signal(SIGXFSZ, SIG_IGN);
            }
            rlimit limit{4, 4};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Runtime rt;
            spawn_signal_task(rt);
            add_signal_cleanup([] { report("cleaned up"); });
            if (::write(file, "12345678", 8) != 4) {
                report("no short write");
            }
            // Past the limit: EFBIG here, and SIGXFSZ (told only where it ends nothing, as the
            // signal path may be writing by then).
            if (::write(file, "9", 1) < 0 && errno == EFBIG && ignored) {
                report("EFBIG");
            }
            for (int i = 0; i < 100; ++i) {
                ::usleep(10000);
            }
            ::_exit(0);
        });
        ::close(file);
        ::unlink(path);
        ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.out;
        if (ignored) {
            EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
            EXPECT_EQ(run.out, "EFBIG");
        } else {
            EXPECT_EQ(WEXITSTATUS(run.wait_status), 128 + SIGXFSZ);
            EXPECT_EQ(run.out, "cleaned up\x1b[?25h\x1b[0m");
        }
    }
}

}  // namespace
}  // namespace qcli
