#include "core/signals.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

namespace qcli {

namespace {

struct Watched {
    int signo;
    const char* name;
    // Taken whatever the host does with it; the others only where it would end the process.
    bool always;
};

// Every signal whose default action ends the process and that another process may send (or,
// for SIGXCPU and SIGXFSZ, the kernel on a limit), so that none of them ends it with the
// terminal raw, a lock held or a secret left in a temporary file. INT, TERM and HUP are taken
// whatever the host had for them, as they always were. The others are taken only where the
// host leaves them to end the process: one it handles (a profiler's SIGPROF, signal.alarm's
// SIGALRM) or ignores (Python ignores SIGXFSZ, so that a write past the file size limit fails
// with EFBIG) ends nothing, and stays the host's.
// Left out: what the kernel sends for a fault in this process (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS), after which nothing here can be trusted to run, SIGPIPE,
// which the writers take as EPIPE, and SIGKILL and SIGSTOP, which cannot be caught.
constexpr Watched kWatched[] = {
    {SIGINT, "SIGINT", true},    {SIGTERM, "SIGTERM", true},      {SIGHUP, "SIGHUP", true},
    {SIGQUIT, "SIGQUIT", false}, {SIGUSR1, "SIGUSR1", false},     {SIGUSR2, "SIGUSR2", false},
    {SIGALRM, "SIGALRM", false}, {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},
    {SIGXCPU, "SIGXCPU", false}, {SIGXFSZ, "SIGXFSZ", false},
};
constexpr int kWatchedCount = static_cast<int>(std::size(kWatched));
constexpr unsigned char kStopByte = 0;

struct Hub {
    std::mutex mutex;
    int holders = 0;
    // The self-pipe lives as long as the process once made: a handler running on another
    // thread while the last holder lets go must never write to a closed (or reused) fd.
    int pipe_read = -1;
    std::atomic<int> pipe_write{-1};
    struct sigaction previous[kWatchedCount];
    bool installed[kWatchedCount] = {};
    std::thread watcher;
};

Hub& hub() {
    static Hub* h = new Hub();  // never destroyed: the watcher may outlive static destructors
    return *h;
}

void on_signal(int signo) {
    int saved = errno;
    int fd = hub().pipe_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signo);
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void watch_loop(int fd, SignalAction action) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || byte == kStopByte) {
            return;
        }
        action(byte);
    }
}

void restore_handlers(Hub& h, int count) {
    for (int i = 0; i < count; ++i) {
        if (h.installed[i]) {
            ::sigaction(kWatched[i].signo, &h.previous[i], nullptr);
            h.installed[i] = false;
        }
    }
}

// Whether the signal would end the process as things stand: its action is the default one.
bool ends_the_process(int signo) {
    struct sigaction current {};
    return ::sigaction(signo, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

}  // namespace

Result<SignalWatch> SignalWatch::acquire(SignalAction action) {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    if (h.holders == 0) {
        if (h.pipe_read < 0) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                return fail(std::string("Failed to setup SIGINT handler: ") + os_error_text(errno));
            }
            h.pipe_read = fds[0];
            h.pipe_write.store(fds[1]);
        }
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int i = 0; i < kWatchedCount; ++i) {
            if (!kWatched[i].always && !ends_the_process(kWatched[i].signo)) {
                continue;
            }
            if (::sigaction(kWatched[i].signo, &sa, &h.previous[i]) != 0) {
                int code = errno;
                restore_handlers(h, i);
                return fail(std::string("Failed to setup ") + kWatched[i].name +
                            " handler: " + os_error_text(code));
            }
            h.installed[i] = true;
        }
        try {
            h.watcher = std::thread(watch_loop, h.pipe_read, action);
        } catch (const std::system_error& e) {
            restore_handlers(h, kWatchedCount);
            return fail(std::string("Failed to setup SIGINT handler: ") +
                        os_error_text(e.code().value()));
        }
    }
    ++h.holders;
    SignalWatch watch;
    watch.held_ = true;
    return watch;
}

SignalWatch& SignalWatch::operator=(SignalWatch&& other) noexcept {
    if (this != &other) {
        release();
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

SignalWatch::~SignalWatch() {
    release();
}

void SignalWatch::release() {
    if (!held_) {
        return;
    }
    held_ = false;
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    if (--h.holders > 0) {
        return;
    }
    // Put the host's handlers back first; a signal that arrived before that is already in
    // the pipe, ahead of the stop byte, so the watcher still acts on it and the call never
    // returns as if nothing had happened.
    restore_handlers(h, kWatchedCount);
    unsigned char stop = kStopByte;
    while (::write(h.pipe_write.load(), &stop, 1) < 0 && errno == EINTR) {
    }
    h.watcher.join();
}

}  // namespace qcli
