#include "core/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commands/presentation/ssh_exec.hpp"

namespace qcli {
namespace {

ChildCommand shell(std::string script) {
    return ChildCommand{{"sh", "-c", std::move(script)}, ChildStdin::Null, {}};
}

// Either stream may carry megabytes while the other is still open: a reader that drains one
// pipe to its end before the other deadlocks on the 64 KiB pipe buffer.
TEST(Process, CapturesBothStreamsWhateverTheirSize) {
    struct Case {
        const char* script;
        std::size_t out_size;
        std::size_t err_size;
    } cases[] = {
        {"head -c 5000000 /dev/zero >&2; printf out", 3, 5000000},
        {"head -c 5000000 /dev/zero; printf err >&2", 5000000, 3},
        {"head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero", 600000,
         300000},
        {"true", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = run_captured(shell(c.script));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->out.size(), c.out_size);
        EXPECT_EQ(result->err.size(), c.err_size);
        EXPECT_TRUE(result->status.success());
    }
    auto text = run_captured(shell("printf 'a\\nb'; printf 'e\\r\\n' >&2"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->out, "a\nb");
    EXPECT_EQ(text->err, "e\r\n");
}

// A bounded run reads no byte more than one past its bound, from either stream or both, and
// ends a child that would go on writing; up to the bound nothing changes.
TEST(Process, ABoundedRunEndsTheChildPastItsBound) {
    struct Case {
        const char* script;
        bool over;
    } cases[] = {
        {"exec yes", true},
        {"exec yes >&2", true},
        {"yes >&2 & exec yes", true},
        {"head -c 1500 /dev/zero; head -c 500 /dev/zero >&2", false},
        {"head -c 1500 /dev/zero; head -c 501 /dev/zero >&2; exec sleep 30", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = run_captured(shell(c.script), 2000);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->over_limit, c.over);
        EXPECT_EQ(result->out.size() + result->err.size(), c.over ? 2001u : 2000u);
        if (c.over) {
            EXPECT_EQ(result->status.signal, SIGKILL);
        } else {
            EXPECT_TRUE(result->status.success());
        }
    }
}

TEST(Process, ReportsTheExitCodeOrTheSignal) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
    } cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"exit 255", 255, std::nullopt},
        {"kill -TERM $$", std::nullopt, SIGTERM},
        {"kill -KILL $$", std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto captured = run_captured(shell(c.script));
        ASSERT_TRUE(captured);
        EXPECT_EQ(captured->status.code, c.code);
        EXPECT_EQ(captured->status.signal, c.signal);
        EXPECT_EQ(captured->status.success(), c.code == 0);
        auto waited = run_and_wait(shell(c.script));
        ASSERT_TRUE(waited);
        EXPECT_EQ(waited->code, c.code);
        EXPECT_EQ(waited->signal, c.signal);
    }
}

TEST(Process, AMissingProgramIsTheOsErrorOfTheStart) {
    ChildCommand missing{{"qcli-test-no-such-program"}, ChildStdin::Null, {}};
    auto captured = run_captured(missing);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().message(), "No such file or directory (os error 2)");
    auto waited = run_and_wait(missing);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(), "No such file or directory (os error 2)");
}

TEST(Process, EnvironmentEntriesAreSetOrReplacedInTheChildOnly) {
    ::setenv("QCLI_TEST_REPLACED", "parent", 1);
    ::unsetenv("QCLI_TEST_ADDED");
    ChildCommand command = shell(
        "printf '%s|%s|' \"$QCLI_TEST_REPLACED\" \"$QCLI_TEST_ADDED\"; "
        "env | grep -c '^QCLI_TEST_REPLACED='; printf '%s' \"$HOME\"");
    command.env = {{"QCLI_TEST_REPLACED", "child"}, {"QCLI_TEST_ADDED", "a b=c"}};
    auto result = run_captured(command);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, std::string("child|a b=c|1\n") + std::getenv("HOME"));
    EXPECT_STREQ(std::getenv("QCLI_TEST_REPLACED"), "parent");
    EXPECT_EQ(std::getenv("QCLI_TEST_ADDED"), nullptr);
    ::unsetenv("QCLI_TEST_REPLACED");
}

// Standard input of this test process is a pipe holding text while the child runs.
class StdinPipe {
  public:
    explicit StdinPipe(const std::string& text) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~StdinPipe() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

TEST(Process, StdinIsTheNullDeviceOrInherited) {
    struct Case {
        ChildStdin mode;
        const char* read;
    } cases[] = {{ChildStdin::Null, ""}, {ChildStdin::Inherit, "meant for the login\n"}};
    for (const auto& c : cases) {
        StdinPipe input("meant for the login\n");
        ChildCommand command{{"cat"}, c.mode, {}};
        auto result = run_captured(command);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->out, c.read);
    }
}

// The lines "SigBlk:" and "SigIgn:" of the child's /proc status, and its descriptors.
constexpr const char* kReportState =
    "grep -E '^Sig(Blk|Ign):' /proc/self/status; ls /proc/$$/fd | sort -n | tr '\\n' ' '";

// Bits of SIGPIPE and SIGUSR1 in the masks of /proc/<pid>/status.
bool bit_set(const std::string& report, const std::string& field, int signo) {
    auto at = report.find(field + ":\t");
    if (at == std::string::npos) {
        return true;
    }
    unsigned long long mask = std::stoull(report.substr(at + field.size() + 2, 16), nullptr, 16);
    return (mask >> (signo - 1)) & 1ULL;
}

// The descriptors of this process that a child may inherit, as ls lists them: "0 1 2 ".
std::string inheritable_fds() {
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            fds.push_back(fd);
        }
    }
    std::string text;
    for (int fd : fds) {
        text += std::to_string(fd) + " ";
    }
    return text;
}

// The host ignores SIGPIPE and a thread may have signals blocked; a child must start with
// neither, and must not inherit the pipes of a capture running on another thread.
TEST(Process, ChildrenStartWithDefaultSigpipeAnEmptyMaskAndOnlyTheirStreams) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_mask);

    // A capture held open on another thread while the child is started.
    std::thread other([] { (void)run_captured(shell("sleep 0.3")); });
    ::usleep(50000);
    auto result = run_captured(shell(kReportState));
    other.join();

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);

    ASSERT_TRUE(result);
    EXPECT_FALSE(bit_set(result->out, "SigIgn", SIGPIPE)) << result->out;
    EXPECT_FALSE(bit_set(result->out, "SigBlk", SIGUSR1)) << result->out;
    // ls reads the shell's descriptors ($$), not its own.
    EXPECT_EQ(result->out.substr(result->out.rfind('\n') + 1), inheritable_fds());
}

// What the host and a thread of it may have set before a replacement.
void ignore_sigpipe_and_block_sigusr1() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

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

TEST(Process, TheReplacedProcessHasDefaultSigpipeAnEmptyMaskAndItsOwnStatus) {
    auto run = in_child([] {
        ignore_sigpipe_and_block_sigusr1();
        replace_process({"sh", "-c", std::string(kReportState) + "; exit 7"});
    });
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 7);
    EXPECT_FALSE(bit_set(run.out, "SigIgn", SIGPIPE)) << run.out;
    EXPECT_FALSE(bit_set(run.out, "SigBlk", SIGUSR1)) << run.out;
}

// A failed replacement leaves the host as it was: SIGPIPE still ignored, the mask still set.
TEST(Process, AFailedReplacementReturnsTheErrorAndRestoresTheProcess) {
    auto run = in_child([] {
        ignore_sigpipe_and_block_sigusr1();
        int code = replace_process({"qcli-test-no-such-program"});
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        sigset_t mask;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        Error error = exec_ssh({"qcli-test-no-such-program"});
        std::string report =
            std::to_string(code) + "|" + (now.sa_handler == SIG_IGN ? "ignored" : "changed") + "|" +
            (sigismember(&mask, SIGUSR1) ? "blocked" : "changed") + "|" + error.message();
        (void)::write(STDOUT_FILENO, report.data(), report.size());
        ::_exit(0);
    });
    EXPECT_EQ(run.out,
              "2|ignored|blocked|Failed to execute ssh: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qcli
