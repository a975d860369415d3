#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// The process's environment with the command's variables set or replaced. The strings live
// in `storage`; the returned pointers point into it.
std::vector<char*> child_environment(const ChildCommand& command,
                                     std::vector<std::string>& storage) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.env) {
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

Result<ExitStatus> wait_for(pid_t pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            return fail(os_error_text(errno));
        }
    }
    return exit_status_of(wait_status);
}

// Owns the spawn attributes and file actions of one child.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
        // The host ignores SIGPIPE and threads may block signals; a child must start as a
        // program started from a shell would.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attr_, &defaults);
        sigset_t empty;
        sigemptyset(&empty);
        ::posix_spawnattr_setsigmask(&attr_, &empty);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }

    Status add_dup(int fd, int target) {
        return check(::posix_spawn_file_actions_adddup2(&actions_, fd, target));
    }
    Status add_open(int target, const char* path, int flags) {
        return check(::posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0));
    }

    Result<pid_t> spawn(const ChildCommand& command) {
        if (command.argv.empty()) {
            return fail(os_error_text(EINVAL));
        }
        std::vector<char*> argv = c_argv(command.argv);
        std::vector<std::string> env_storage;
        std::vector<char*> envp;
        if (!command.env.empty()) {
            envp = child_environment(command, env_storage);
        }
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, argv[0], &actions_, &attr_, argv.data(),
                                command.env.empty() ? environ : envp.data());
        if (rc != 0) {
            return fail(os_error_text(rc));
        }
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

// Reads both pipes until each has reached its end; whichever has data is read first, so a
// child that fills one pipe never waits on us while we wait on the other. Stops early, with
// `over_limit` set, once the two together hold more than `max_bytes`.
Status drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err,
             std::size_t max_bytes, bool& over_limit) {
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
            std::string& sink = i == 0 ? out : err;
            // One byte past the bound is enough to know it was passed.
            std::size_t most = max_bytes - (out.size() + err.size()) + 1;
            ssize_t n = read_into(fd.get(), sink, most);
            if (n == 0) {
                fd.reset();
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return fail(os_error_text(errno));
            }
            if (out.size() + err.size() > max_bytes) {
                over_limit = true;
                return ok();
            }
        }
    }
    return ok();
}

}  // namespace

Result<ChildOutput> run_captured(const ChildCommand& command,
                                 std::optional<std::size_t> max_output_bytes) {
    Pipe out_pipe = QCLI_TRY(make_pipe());
    Pipe err_pipe = QCLI_TRY(make_pipe());
    SpawnSetup setup;
    QCLI_TRY_STATUS(prepare_stdin(setup, command.stdin_mode));
    QCLI_TRY_STATUS(setup.add_dup(out_pipe.write.get(), STDOUT_FILENO));
    QCLI_TRY_STATUS(setup.add_dup(err_pipe.write.get(), STDERR_FILENO));
    pid_t pid = QCLI_TRY(setup.spawn(command));
    // Only the child may hold the write ends now, or the reads would never see their end.
    out_pipe.write.reset();
    err_pipe.write.reset();

    ChildOutput output;
    // The bound leaves room for the one byte past it in the sum.
    std::size_t max_bytes = std::min(max_output_bytes.value_or(SIZE_MAX), SIZE_MAX - 1);
    Status drained =
        drain(out_pipe.read, err_pipe.read, output.out, output.err, max_bytes, output.over_limit);
    if (output.over_limit) {
        ::kill(pid, SIGKILL);
    }
    // Closing what is left unread lets a child still writing end on EPIPE; it is always
    // reaped, even when reading failed.
    out_pipe.read.reset();
    err_pipe.read.reset();
    Result<ExitStatus> status = wait_for(pid);
    if (!drained) {
        return std::unexpected(std::move(drained).error());
    }
    output.status = QCLI_TRY(std::move(status));
    return output;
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
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction previous_action;
    ::sigaction(SIGPIPE, &default_action, &previous_action);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_SETMASK, &empty, &previous_mask);

    std::vector<char*> c_args = c_argv(argv);
    ::execvp(c_args[0], c_args.data());
    int code = errno;

    // Still this process: the host goes on as it was.
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous_action, nullptr);
    return code;
}

}  // namespace qcli
