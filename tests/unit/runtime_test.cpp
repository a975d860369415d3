#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/signal_task.hpp"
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

struct SignalCase {
    int signo;
    int status;
    bool to_file;  // standard output a file opened for appending, else a pipe
};

class SignalPath : public ::testing::TestWithParam<SignalCase> {};

// A child process runs a runtime with the signal task, leaves text in the stdout buffer and
// waits; the signal must end it with 128+n after the buffered text and the two sequences.
TEST_P(SignalPath, EndsTheProcessAfterRestoringTheTerminal) {
    const SignalCase c = GetParam();
    int out_pipe[2];
    int ready_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ASSERT_EQ(::pipe(ready_pipe), 0);
    char path[] = "/tmp/qcli-signal-XXXXXX";
    int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "before\n", 7), 7);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out_fd = c.to_file ? ::open(path, O_WRONLY | O_APPEND) : out_pipe[1];
        ::dup2(out_fd, 1);
        ::close(out_pipe[0]);
        ::close(ready_pipe[0]);
        Runtime rt;
        spawn_signal_task(rt);
        (void)out().write("partial line");  // no line break: stays buffered
        ssize_t w = ::write(ready_pipe[1], "r", 1);
        (void)w;
        for (;;) {
            ::pause();
        }
    }
    ::close(out_pipe[1]);
    ::close(ready_pipe[1]);
    char byte;
    ASSERT_EQ(::read(ready_pipe[0], &byte, 1), 1);
    ASSERT_EQ(::kill(pid, c.signo), 0);
    std::string piped = read_all(out_pipe[0]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), c.status);
    ::lseek(file, 0, SEEK_SET);
    std::string in_file = read_all(file);
    if (c.to_file) {
        EXPECT_EQ(in_file, "before\npartial line\x1b[?25h\x1b[0m");
        EXPECT_EQ(piped, "");
    } else {
        EXPECT_EQ(piped, "partial line\x1b[?25h\x1b[0m");
    }
    ::close(file);
    ::unlink(path);
    ::close(out_pipe[0]);
    ::close(ready_pipe[0]);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalPath,
                         ::testing::Values(SignalCase{SIGINT, 130, false},
                                           SignalCase{SIGTERM, 143, false},
                                           SignalCase{SIGHUP, 129, false},
                                           SignalCase{SIGINT, 130, true}),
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

}  // namespace
}  // namespace qcli
