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
};

// Every signal whose default action ends the process and that another process may send (or,
// for SIGXCPU and SIGXFSZ, the kernel on a limit), so that none of them ends it with the
// terminal raw, a lock held or a secret left in a temporary file. The host may ignore one
// (Python ignores SIGXFSZ) or handle one (a profiler's SIGPROF, signal.alarm's SIGALRM): while
// a call is in progress they are ours all the same, and the host's dispositions come back
// when the last call returns. A write past the file size limit still fails with EFBIG, and
// the SIGXFSZ that it raises ends the process the way every signal here does.
// Left out: what the kernel sends for a fault in this process (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS), after which nothing here can be trusted to run, SIGPIPE,
// which the writers take as EPIPE, and SIGKILL and SIGSTOP, which cannot be caught.
constexpr Watched kWatched[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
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
        ::sigaction(kWatched[i].signo, &h.previous[i], nullptr);
    }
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
            if (::sigaction(kWatched[i].signo, &sa, &h.previous[i]) != 0) {
                int code = errno;
                restore_handlers(h, i);
                return fail(std::string("Failed to setup ") + kWatched[i].name +
                            " handler: " + os_error_text(code));
            }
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
