// For tests of what a process does on its way out (the signal path ends it, takes locks for
// good, refuses children): the test body runs in a forked child and reports on its stdout.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qcli {

struct ForkedRun {
    int wait_status;
    std::string out;
};

// Runs `body` in a forked child whose standard output is a pipe, and collects it.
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
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, &run.wait_status, 0);
    return run;
}

// Whether thread `tid` of this process sleeps in a futex wait, that is on a mutex that another
// thread holds: read from the kernel, so that a test orders its threads without timing.
inline bool waits_on_a_lock(pid_t tid) {
    std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall_file >> number) && number == SYS_futex;
}

// Writes `text` to the child's standard output, unbuffered.
inline void report(const std::string& text) {
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace qcli
