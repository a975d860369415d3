#include "core/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/shared/ssh_client.hpp"
#include "in_child.hpp"

// The spawn setup calls of the C library, wrapped at link time (see CMakeLists.txt): while
// `failing_setup_call` names one of them, that one fails with `failing_setup_code` instead.
namespace {
std::atomic<const char*> failing_setup_call{nullptr};
std::atomic<int> failing_setup_code{0};

template <typename Real>
int setup_call(const char* name, Real real) {
    const char* failing = failing_setup_call.load();
    if (failing != nullptr && std::string_view(failing) == name) {
        return failing_setup_code.load();
    }
    return real();
}
}  // namespace

extern "C" {
int __real_posix_spawnattr_init(posix_spawnattr_t* attr);
int __real_posix_spawnattr_setsigdefault(posix_spawnattr_t* attr, const sigset_t* set);
int __real_posix_spawnattr_setsigmask(posix_spawnattr_t* attr, const sigset_t* set);
int __real_posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags);
int __real_posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions);
int __real_posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd,
                                            const char* path, int flags, mode_t mode);
int __real_posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd,
                                            int target);

int __wrap_posix_spawnattr_init(posix_spawnattr_t* attr) {
    return setup_call("attr_init", [&] { return __real_posix_spawnattr_init(attr); });
}
int __wrap_posix_spawnattr_setsigdefault(posix_spawnattr_t* attr, const sigset_t* set) {
    return setup_call("setsigdefault",
                      [&] { return __real_posix_spawnattr_setsigdefault(attr, set); });
}
int __wrap_posix_spawnattr_setsigmask(posix_spawnattr_t* attr, const sigset_t* set) {
    return setup_call("setsigmask", [&] { return __real_posix_spawnattr_setsigmask(attr, set); });
}
int __wrap_posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags) {
    return setup_call("setflags", [&] { return __real_posix_spawnattr_setflags(attr, flags); });
}
int __wrap_posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
    return setup_call("actions_init",
                      [&] { return __real_posix_spawn_file_actions_init(actions); });
}
int __wrap_posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd,
                                            const char* path, int flags, mode_t mode) {
    return setup_call("addopen", [&] {
        return __real_posix_spawn_file_actions_addopen(actions, fd, path, flags, mode);
    });
}
int __wrap_posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd,
                                            int target) {
    return setup_call("adddup2",
                      [&] { return __real_posix_spawn_file_actions_adddup2(actions, fd, target); });
}
}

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

// The output reaches the sink stream by stream, in order and whole, without stalling on either
// pipe; a sink that fails ends the child there and its failure is the result.
TEST(Process, AStreamedRunHandsEveryByteToTheSinkOrEndsWhereItFails) {
    std::string out;
    std::string err;
    auto sink = [&](ChildStream stream, std::string_view bytes) -> Status {
        (stream == ChildStream::Out ? out : err).append(bytes);
        return ok();
    };
    auto status = run_streamed(
        shell("head -c 3000000 /dev/zero | tr '\\0' a >&2; seq 1 200000; printf end >&2; exit 3"),
        sink);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->code, 3);
    EXPECT_EQ(err, std::string(3000000, 'a') + "end");
    std::string expected;
    for (int i = 1; i <= 200000; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_EQ(out, expected);

    std::size_t seen = 0;
    auto refusing = [&](ChildStream, std::string_view bytes) -> Status {
        seen += bytes.size();
        if (seen > 100000) {
            return fail("no room");
        }
        return ok();
    };
    auto stopped = run_streamed(shell("exec yes"), refusing);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "no room");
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
    auto streamed = run_streamed(missing, [](ChildStream, std::string_view) { return ok(); });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message(), "No such file or directory (os error 2)");
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

// A setup call that fails starts nothing, leaves no descriptor open and is the start's error;
// the next start works.
TEST(Process, AFailedSpawnSetupStartsNothing) {
    struct Case {
        const char* call;
        int code;
        bool used_by_run_and_wait;
    } cases[] = {
        {"attr_init", ENOMEM, true},     {"actions_init", ENOMEM, true},
        {"setsigdefault", EINVAL, true}, {"setsigmask", EINVAL, true},
        {"setflags", EINVAL, true},      {"addopen", ENOMEM, true},
        {"adddup2", EBADF, false},
    };
    char dir[] = "/tmp/qcli-spawn-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string marker = std::string(dir) + "/ran";
    const ChildCommand command = shell("touch '" + marker + "'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        std::size_t descriptors = open_descriptors();
        failing_setup_code.store(c.code);
        failing_setup_call.store(c.call);
        auto captured = run_captured(command);
        auto waited = run_and_wait(command);
        failing_setup_call.store(nullptr);
        ASSERT_FALSE(captured);
        EXPECT_EQ(captured.error().message(), os_error_text(c.code));
        EXPECT_EQ(!waited, c.used_by_run_and_wait);
        if (!waited) {
            EXPECT_EQ(waited.error().message(), os_error_text(c.code));
        }
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(::access(marker.c_str(), F_OK) == 0, !c.used_by_run_and_wait);
        ::unlink(marker.c_str());
        auto again = run_captured(command);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->status.success());
        ::unlink(marker.c_str());
    }
    ::rmdir(dir);
}

TEST(Process, EnvironmentEntriesAreSetReplacedOrTakenOutInTheChildOnly) {
    ::setenv("QCLI_TEST_REPLACED", "parent", 1);
    ::setenv("QCLI_TEST_REMOVED", "parent", 1);
    ::unsetenv("QCLI_TEST_ADDED");
    ChildCommand command = shell(
        "printf '%s|%s|' \"$QCLI_TEST_REPLACED\" \"$QCLI_TEST_ADDED\"; "
        "env | grep -c '^QCLI_TEST_RE[PM]'; printf '%s' \"$HOME\"");
    command.env = {{"QCLI_TEST_REPLACED", "child"}, {"QCLI_TEST_ADDED", "a b=c"}};
    command.unset_env = {"QCLI_TEST_REMOVED"};
    auto result = run_captured(command);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, std::string("child|a b=c|1\n") + std::getenv("HOME"));
    // Taken out alone, the rest of the environment passed on.
    command = shell("env | grep -c '^QCLI_TEST_RE[PM]'; printf '%s' \"$HOME\"");
    command.unset_env = {"QCLI_TEST_REMOVED"};
    result = run_captured(command);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, std::string("1\n") + std::getenv("HOME"));
    EXPECT_STREQ(std::getenv("QCLI_TEST_REPLACED"), "parent");
    EXPECT_STREQ(std::getenv("QCLI_TEST_REMOVED"), "parent");
    EXPECT_EQ(std::getenv("QCLI_TEST_ADDED"), nullptr);
    ::unsetenv("QCLI_TEST_REPLACED");
    ::unsetenv("QCLI_TEST_REMOVED");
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

// The lines "SigBlk:" and "SigIgn:" of the child's /proc status, and its descriptors one a
// line. No pipeline: the shell would hold a pipe of its own while ls looks, and no exec of ls
// in place of the shell ("; true"), which would list the directory ls opens.
constexpr const char* kReportState =
    "grep -E '^Sig(Blk|Ign):' /proc/self/status; ls /proc/$$/fd; true";

// A mask of /proc/<pid>/status ("SigIgn", "SigBlk"); all bits set when it is missing.
unsigned long long mask_of(const std::string& report, const std::string& field) {
    auto at = report.find(field + ":\t");
    if (at == std::string::npos) {
        return ~0ULL;
    }
    return std::stoull(report.substr(at + field.size() + 2, 16), nullptr, 16);
}

// The descriptors of this process that a child may inherit, in order.
std::vector<int> inheritable_fds() {
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            fds.push_back(fd);
        }
    }
    return fds;
}

// The descriptors of kReportState's shell, in order.
std::vector<int> reported_fds(const std::string& report) {
    std::vector<int> fds;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !line.starts_with("Sig")) {
            fds.push_back(std::stoi(line));
        }
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// What the host (which ignores SIGPIPE and SIGXFSZ) and a thread of it may have set before a
// child starts. Returns what to put back.
struct HostSignals {
    struct sigaction pipe, file_size;
    sigset_t mask;
};

HostSignals set_signals_as_the_host_does() {
    HostSignals previous{};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous.pipe);
    ::sigaction(SIGXFSZ, &ignore, &previous.file_size);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous.mask);
    return previous;
}

void put_signals_back(const HostSignals& previous) {
    ::pthread_sigmask(SIG_SETMASK, &previous.mask, nullptr);
    ::sigaction(SIGPIPE, &previous.pipe, nullptr);
    ::sigaction(SIGXFSZ, &previous.file_size, nullptr);
}

// A child must start with every signal at its default action and none blocked, and must not
// inherit the pipes of a capture running on another thread.
TEST(Process, ChildrenStartWithDefaultSignalsAnEmptyMaskAndOnlyTheirStreams) {
    HostSignals previous = set_signals_as_the_host_does();
    // A capture held open on another thread while the child is started.
    std::thread other([] { (void)run_captured(shell("sleep 0.3")); });
    ::usleep(50000);
    auto result = run_captured(shell(kReportState));
    other.join();
    put_signals_back(previous);

    ASSERT_TRUE(result);
    EXPECT_EQ(mask_of(result->out, "SigIgn"), 0U) << result->out;
    EXPECT_EQ(mask_of(result->out, "SigBlk"), 0U) << result->out;
    // ls reads the shell's descriptors ($$), not its own.
    EXPECT_EQ(reported_fds(result->out), inheritable_fds()) << result->out;
}

TEST(Process, TheReplacedProcessHasDefaultSignalsAnEmptyMaskAndItsOwnStatus) {
    auto run = in_child([] {
        set_signals_as_the_host_does();
        replace_process({"sh", "-c", std::string(kReportState) + "; exit 7"});
    });
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 7);
    EXPECT_EQ(mask_of(run.out, "SigIgn"), 0U) << run.out;
    EXPECT_EQ(mask_of(run.out, "SigBlk"), 0U) << run.out;
}

// A failed replacement leaves the host as it was: SIGPIPE and SIGXFSZ still ignored, the mask
// still set.
TEST(Process, AFailedReplacementReturnsTheErrorAndRestoresTheProcess) {
    auto run = in_child([] {
        set_signals_as_the_host_does();
        int code = replace_process({"qcli-test-no-such-program"});
        struct sigaction pipe {};
        ::sigaction(SIGPIPE, nullptr, &pipe);
        struct sigaction file_size {};
        ::sigaction(SIGXFSZ, nullptr, &file_size);
        sigset_t mask;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        Error error = exec_ssh({"qcli-test-no-such-program"});
        bool ignored = pipe.sa_handler == SIG_IGN && file_size.sa_handler == SIG_IGN;
        std::string report = std::to_string(code) + "|" + (ignored ? "ignored" : "changed") + "|" +
                             (sigismember(&mask, SIGUSR1) ? "blocked" : "changed") + "|" +
                             error.message();
        (void)::write(STDOUT_FILENO, report.data(), report.size());
        ::_exit(0);
    });
    EXPECT_EQ(run.out,
              "2|ignored|blocked|Failed to execute ssh: No such file or directory (os error 2)");
}

// On the way out on a signal, a child still running gets the signal, and none starts after:
// neither as a child nor in place of the process.
TEST(Process, SignalChildrenReachesARunningChildAndRefusesLaterStartsAndReplacements) {
    char dir[] = "/tmp/qcli-children-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string started = std::string(dir) + "/started";
    auto run = in_child([&] {
        std::optional<Result<ChildOutput>> captured;
        std::thread waiting(
            [&] { captured = run_captured(shell("touch '" + started + "'; exec sleep 20")); });
        while (::access(started.c_str(), F_OK) != 0) {
            ::usleep(1000);
        }
        signal_children(SIGHUP);
        waiting.join();
        auto later = run_and_wait(shell("exit 0"));
        Error replaced = exec_ssh({"sh", "-c", "echo replaced"});
        report((*captured && (*captured)->status.signal
                    ? std::to_string(*(*captured)->status.signal)
                    : std::string("not signalled")) +
               "|" + (later ? std::string("started") : later.error().message()) + "|" +
               replaced.message());
        ::_exit(0);
    });
    ::unlink(started.c_str());
    ::rmdir(dir);
    EXPECT_EQ(run.out, std::to_string(SIGHUP) +
                           "|Operation canceled (os error 125)"
                           "|Failed to execute ssh: Operation canceled (os error 125)");
}

}  // namespace
}  // namespace qcli
