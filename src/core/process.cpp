#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string_view>
#include <thread>

#include "core/fd.hpp"

extern char** environ;

namespace qcli {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(os_error_text(errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    result.reserve(argv.size() + 1);
    for (const auto& word : argv) {
        result.push_back(const_cast<char*>(word.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// The process's environment with the command's variables set, replaced or taken out. The
// strings live in `storage`; the returned pointers point into it.
std::vector<char*> child_environment(const ChildCommand& command,
                                     std::vector<std::string>& storage) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.env) {
            replaced = replaced || name == key;
        }
        for (const auto& key : command.unset_env) {
            replaced = replaced || name == key;
        }
        if (!replaced) {
            storage.emplace_back(text);
        }
    }
    for (const auto& [key, value] : command.env) {
        storage.push_back(key + "=" + value);
    }
    std::vector<char*> result;
    result.reserve(storage.size() + 1);
    for (auto& entry : storage) {
        result.push_back(entry.data());
    }
    result.push_back(nullptr);
    return result;
}

ExitStatus exit_status_of(int wait_status) {
    ExitStatus status;
    if (WIFEXITED(wait_status)) {
        status.code = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        status.signal = WTERMSIG(wait_status);
    }
    return status;
}

// Every child that may still run, for the signal path: a fixed table of atomics, because the
// thread that ends the process must never wait for a lock that a starting or reaping thread
// holds. A slot holds kFree, kStarting while its owner is inside posix_spawn, the child's pid,
// or kSignalling for the moment the signal path sends it a signal. A pid leaves its slot after
// the child has ended but before it is reaped, so a pid that is signalled is never one that
// the system has handed to another process meanwhile.
constexpr std::size_t kTrackedChildren = 4096;
constexpr pid_t kFree = 0;
constexpr pid_t kStarting = -1;
constexpr pid_t kSignalling = -2;
std::atomic<pid_t> tracked_children[kTrackedChildren];
// Set once the process is ending on a signal; no child starts after that.
std::atomic<bool> children_refused{false};

// How long the signal path waits for starts already under way to show their pid.
constexpr std::chrono::seconds kStartingWait{1};

// A free slot marked starting, or the errno of the refusal.
std::expected<std::atomic<pid_t>*, int> claim_child_slot() {
    for (auto& slot : tracked_children) {
        pid_t expected = kFree;
        if (slot.compare_exchange_strong(expected, kStarting)) {
            // Checked after the claim: either the signal path sees this slot starting and waits
            // for its pid, or this start sees the refusal.
            if (children_refused.load()) {
                slot.store(kFree);
                return std::unexpected(ECANCELED);
            }
            return &slot;
        }
    }
    return std::unexpected(EAGAIN);
}

void untrack_child(pid_t pid) {
    for (auto& slot : tracked_children) {
        for (;;) {
            pid_t seen = slot.load();
            if (seen == kSignalling) {
                std::this_thread::yield();  // only for the length of one kill()
                continue;
            }
            if (seen != pid) {
                break;
            }
            if (slot.compare_exchange_weak(seen, kFree)) {
                return;
            }
        }
    }
}

Result<ExitStatus> wait_for(pid_t pid) {
    // Wait for the end without reaping, so the pid cannot be reused while it is tracked.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    untrack_child(pid);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            return fail(os_error_text(errno));
        }
    }
    return exit_status_of(wait_status);
}

// Owns the spawn attributes and file actions of one child. A setup call that fails is kept
// and returned by every later step, so the child is never started half set up.
class SpawnSetup {
  public:
    SpawnSetup() {
        failed_ = ::posix_spawnattr_init(&attr_);
        if (failed_ != 0) {
            return;
        }
        attr_made_ = true;
        failed_ = ::posix_spawn_file_actions_init(&actions_);
        if (failed_ != 0) {
            return;
        }
        actions_made_ = true;
        // A child must start as a program started from a shell would: the host ignores SIGPIPE
        // and SIGXFSZ, and threads may block signals. Every bit, not sigfillset: that leaves out
        // the two signals the C library keeps for itself, which its spawn then hands to the
        // child ignored.
        sigset_t all;
        std::memset(&all, 0xff, sizeof all);
        failed_ = ::posix_spawnattr_setsigdefault(&attr_, &all);
        if (failed_ != 0) {
            return;
        }
        sigset_t empty;
        sigemptyset(&empty);
        failed_ = ::posix_spawnattr_setsigmask(&attr_, &empty);
        if (failed_ != 0) {
            return;
        }
        failed_ =
            ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_made_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
        if (attr_made_) {
            ::posix_spawnattr_destroy(&attr_);
        }
    }

    Status add_dup(int fd, int target) {
        QCLI_TRY_STATUS(check(failed_));
        return check(::posix_spawn_file_actions_adddup2(&actions_, fd, target));
    }
    Status add_open(int target, const char* path, int flags) {
        QCLI_TRY_STATUS(check(failed_));
        return check(::posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0));
    }

    Result<pid_t> spawn(const ChildCommand& command) {
        QCLI_TRY_STATUS(check(failed_));
        if (command.argv.empty()) {
            return fail(os_error_text(EINVAL));
        }
        std::vector<char*> argv = c_argv(command.argv);
        std::vector<std::string> env_storage;
        std::vector<char*> envp;
        bool own_environment = !command.env.empty() || !command.unset_env.empty();
        if (own_environment) {
            envp = child_environment(command, env_storage);
        }
        auto claimed = claim_child_slot();
        if (!claimed) {
            return fail(os_error_text(claimed.error()));
        }
        std::atomic<pid_t>* slot = *claimed;
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, argv[0], &actions_, &attr_, argv.data(),
                                own_environment ? envp.data() : environ);
        if (rc != 0) {
            slot->store(kFree);
            return fail(os_error_text(rc));
        }
        slot->store(pid);
        return pid;
    }

  private:
    static Status check(int rc) {
        if (rc != 0) {
            return fail(os_error_text(rc));
        }
        return ok();
    }

    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool attr_made_ = false;
    bool actions_made_ = false;
    int failed_ = 0;
};

Status prepare_stdin(SpawnSetup& setup, ChildStdin mode) {
    if (mode == ChildStdin::Null) {
        return setup.add_open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    return ok();
}

// Appends what one read() gives, at most `most` bytes, straight into the string's spare room,
// which grows geometrically, so megabytes of output are neither copied through a buffer nor
// regrown often.
ssize_t read_into(int fd, std::string& sink, std::size_t most) {
    constexpr std::size_t kReadSize = 65536;
    std::size_t size = sink.size();
    std::size_t wanted = std::min(kReadSize, most);
    if (sink.capacity() - size < wanted) {
        sink.reserve(std::max(2 * sink.capacity(), size + wanted));
    }
    ssize_t got = -1;
    sink.resize_and_overwrite(sink.capacity(), [&](char* data, std::size_t capacity) {
        got = ::read(fd, data + size, std::min(capacity - size, most));
        return size + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    return got;
}

// What one read of a pipe gave: read()'s count (errno set when negative), and whether the
// reader wants no more.
struct ReadStep {
    ssize_t count;
    bool stop = false;
};

// Reads both pipes until each has reached its end; whichever has data is read first, so a
// child that fills one pipe never waits on us while we wait on the other. `read_once(i, fd)`
// reads once from `fd`, standard output for i 0 and standard error for 1; it may end the
// drain early.
template <typename ReadOnce>
Status drain(UniqueFd& out_fd, UniqueFd& err_fd, ReadOnce&& read_once) {
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            UniqueFd& fd = i == 0 ? out_fd : err_fd;
            ReadStep step = read_once(i, fd.get());
            if (step.count == 0) {
                fd.reset();
            } else if (step.count < 0 && errno != EINTR && errno != EAGAIN) {
                return fail(os_error_text(errno));
            }
            if (step.stop) {
                return ok();
            }
        }
    }
    return ok();
}

struct Started {
    pid_t pid;
    UniqueFd out;
    UniqueFd err;
};

// The child with its standard output and standard error on pipes, whose read ends come back.
Result<Started> start_with_pipes(const ChildCommand& command) {
    Pipe out_pipe = QCLI_TRY(make_pipe());
    Pipe err_pipe = QCLI_TRY(make_pipe());
    SpawnSetup setup;
    QCLI_TRY_STATUS(prepare_stdin(setup, command.stdin_mode));
    QCLI_TRY_STATUS(setup.add_dup(out_pipe.write.get(), STDOUT_FILENO));
    QCLI_TRY_STATUS(setup.add_dup(err_pipe.write.get(), STDERR_FILENO));
    pid_t pid = QCLI_TRY(setup.spawn(command));
    // The write ends close on return: only the child may hold them, or the reads would never
    // see their end.
    return Started{pid, std::move(out_pipe.read), std::move(err_pipe.read)};
}

// After the drain: a child cut short is killed; closing what is left unread lets a child still
// writing end on EPIPE; it is always reaped, even when reading failed.
Result<ExitStatus> finish(Started& child, Status drained, bool cut_short) {
    if (cut_short) {
        ::kill(child.pid, SIGKILL);
    }
    child.out.reset();
    child.err.reset();
    Result<ExitStatus> status = wait_for(child.pid);
    QCLI_TRY_STATUS(std::move(drained));
    return status;
}

}  // namespace

void signal_children(int signo) {
    children_refused.store(true);
    auto deadline = std::chrono::steady_clock::now() + kStartingWait;
    for (auto& slot : tracked_children) {
        for (;;) {
            pid_t seen = slot.load();
            if (seen == kStarting) {
                if (std::chrono::steady_clock::now() > deadline) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (seen <= 0) {
                break;
            }
            // Claimed for the kill, so its owner cannot reap it (and free the pid) meanwhile.
            if (slot.compare_exchange_weak(seen, kSignalling)) {
                ::kill(seen, signo);
                slot.store(seen);
                break;
            }
        }
    }
}

Result<ChildOutput> run_captured(const ChildCommand& command,
                                 std::optional<std::size_t> max_output_bytes) {
    Started child = QCLI_TRY(start_with_pipes(command));
    ChildOutput output;
    // The bound leaves room for the one byte past it in the sum.
    std::size_t max_bytes = std::min(max_output_bytes.value_or(SIZE_MAX), SIZE_MAX - 1);
    Status drained = drain(child.out, child.err, [&](int i, int fd) {
        std::string& sink = i == 0 ? output.out : output.err;
        // One byte past the bound is enough to know it was passed.
        std::size_t most = max_bytes - (output.out.size() + output.err.size()) + 1;
        ssize_t n = read_into(fd, sink, most);
        output.over_limit = output.out.size() + output.err.size() > max_bytes;
        return ReadStep{n, output.over_limit};
    });
    output.status = QCLI_TRY(finish(child, std::move(drained), output.over_limit));
    return output;
}

Result<ExitStatus> run_streamed(const ChildCommand& command, const OutputSink& sink) {
    Started child = QCLI_TRY(start_with_pipes(command));
    constexpr std::size_t kReadSize = 65536;
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    Status taken = ok();
    Status drained = drain(child.out, child.err, [&](int i, int fd) {
        ssize_t n = ::read(fd, buffer.get(), kReadSize);
        if (n > 0) {
            taken = sink(i == 0 ? ChildStream::Out : ChildStream::Err,
                         std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        }
        return ReadStep{n, !taken};
    });
    ExitStatus status = QCLI_TRY(finish(child, std::move(drained), !taken));
    QCLI_TRY_STATUS(std::move(taken));
    return status;
}

Result<ExitStatus> run_and_wait(const ChildCommand& command) {
    SpawnSetup setup;
    QCLI_TRY_STATUS(prepare_stdin(setup, command.stdin_mode));
    pid_t pid = QCLI_TRY(setup.spawn(command));
    return wait_for(pid);
}

int replace_process(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return EINVAL;
    }
    // Claimed as a start is, so that the signal path either waits for the exec or is seen here:
    // a process that is ending on a signal must not turn into another program instead.
    auto slot = claim_child_slot();
    if (!slot) {
        return slot.error();
    }
    // A handled signal goes back to its default action with the exec, an ignored one stays
    // ignored (the host ignores SIGPIPE and SIGXFSZ): those are put back by hand.
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction previous_actions[NSIG];
    bool was_ignored[NSIG] = {};
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction& current = previous_actions[signo];
        if (::sigaction(signo, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_IGN) {
            was_ignored[signo] = ::sigaction(signo, &default_action, nullptr) == 0;
        }
    }
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_SETMASK, &empty, &previous_mask);

    std::vector<char*> c_args = c_argv(argv);
    ::execvp(c_args[0], c_args.data());
    int code = errno;
    (*slot)->store(kFree);

    // Still this process: the host goes on as it was.
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    for (int signo = 1; signo < NSIG; ++signo) {
        if (was_ignored[signo]) {
            ::sigaction(signo, &previous_actions[signo], nullptr);
        }
    }
    return code;
}

}  // namespace qcli
