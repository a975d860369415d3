// For tests of what a process does on its way out (the signal path ends it, takes locks for
// good, refuses children): the test body runs in a forked child and reports on its stdout.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace qcli {

struct ForkedRun {
    int wait_status;
    std::string out;
};

// Far more than any body takes; a body past it is stuck (one waiting for a thread's state that
// it never sees, say), and is ended so that its test fails instead of hanging.
inline constexpr auto kChildDeadline = std::chrono::seconds(10);

// The exit status of a body that cannot watch its threads, after it said why on its stdout.
inline constexpr int kCannotWatchThreads = 98;

// Runs `body` in a forked child whose standard output is a pipe, and collects it. A child
// that has not ended by kChildDeadline is killed, and the test fails with what it wrote.
template <typename F>
ForkedRun in_child(F body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        body();
        ::_exit(99);
    }
    ::close(fds[1]);
    ForkedRun run{};
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + kChildDeadline;
    auto left_ms = [&] {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    };
    bool ended = false;
    char buffer[4096];
    for (;;) {
        pollfd readable{fds[0], POLLIN, 0};
        int ready = ::poll(&readable, 1, left_ms());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;  // the deadline
        }
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Its output ends with the child, or with something it left running: either way the child
    // is given what is left of the deadline.
    while (!ended) {
        pid_t waited = ::waitpid(pid, &run.wait_status, WNOHANG);
        ended = waited == pid || (waited < 0 && errno != EINTR);
        if (!ended && left_ms() == 0) {
            break;
        }
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.wait_status, 0);
        ADD_FAILURE() << "the forked test body did not end within " << kChildDeadline.count()
                      << " s; it wrote: " << run.out;
    }
    return run;
}

// Writes `text` to the child's standard output, unbuffered.
inline void report(const std::string& text) {
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// Whether thread `tid` of this process sleeps in a futex wait, that is on a mutex that another
// thread holds: read from the kernel, so that a test orders its threads without timing. Where
// the kernel does not show it (no such file, or none that may be read), the child says so and
// ends at once: a test waiting for it would otherwise wait until its deadline.
inline bool waits_on_a_lock(pid_t tid) {
    auto first_word = [](const std::string& path) {
        std::ifstream file(path);
        std::string word;
        file >> word;
        return word;
    };
    // A number and the registers while in a system call, else "running" or "-1 ...".
    std::string word = first_word("/proc/self/task/" + std::to_string(tid) + "/syscall");
    if (word.empty() && first_word("/proc/thread-self/syscall").empty()) {
        report("cannot read /proc/self/task/*/syscall");
        ::_exit(kCannotWatchThreads);
    }
    // An empty word with this thread's own readable: `tid` has just ended.
    return word == std::to_string(SYS_futex);
}

}  // namespace qcli
