#include "core/job_control.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

namespace qcli {

namespace {

constexpr char kStopNote = 'S';
constexpr char kContinueNote = 'C';

struct Hub {
    std::mutex mutex;
    int holders = 0;
    // Made once and never closed: a handler running on another thread while the last holder
    // lets go must never write to a closed (or reused) descriptor.
    int pipe_read = -1;
    std::atomic<int> pipe_write{-1};
    bool stop_handled = false;
    struct sigaction previous_stop;
    struct sigaction previous_continue;
};

Hub& hub() {
    static Hub* h = new Hub();  // never destroyed: a handler may run during static destructors
    return *h;
}

void on_signal(int signo) {
    int saved = errno;
    int fd = hub().pipe_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // The write end does not block: with the pipe full, enough notes wait already.
        char note = signo == SIGTSTP ? kStopNote : kContinueNote;
        (void)!::write(fd, &note, 1);
    }
    errno = saved;
}

// Every note still waiting; whether a stop was among them.
bool drain(int fd) {
    bool stop = false;
    char notes[64];
    ssize_t n;
    while ((n = ::read(fd, notes, sizeof notes)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i) {
            stop = stop || notes[i] == kStopNote;
        }
    }
    return stop;
}

}  // namespace

Result<JobControlWatch> JobControlWatch::acquire() {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    if (h.holders == 0) {
        if (h.pipe_read < 0) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
                return fail("Failed to setup the job control handlers: " + os_error_text(errno));
            }
            h.pipe_read = fds[0];
            h.pipe_write.store(fds[1]);
        }
        // Notes of an earlier holder's time answer nothing now.
        drain(h.pipe_read);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (::sigaction(SIGCONT, &sa, &h.previous_continue) != 0) {
            return fail("Failed to setup the SIGCONT handler: " + os_error_text(errno));
        }
        ::sigaction(SIGTSTP, nullptr, &h.previous_stop);
        h.stop_handled = h.previous_stop.sa_handler != SIG_IGN;
        if (h.stop_handled && ::sigaction(SIGTSTP, &sa, nullptr) != 0) {
            int code = errno;
            ::sigaction(SIGCONT, &h.previous_continue, nullptr);
            return fail("Failed to setup the SIGTSTP handler: " + os_error_text(code));
        }
    }
    ++h.holders;
    JobControlWatch watch;
    watch.held_ = true;
    return watch;
}

JobControlWatch::~JobControlWatch() {
    release();
}

void JobControlWatch::release() {
    if (!held_) {
        return;
    }
    held_ = false;
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    if (--h.holders > 0) {
        return;
    }
    if (h.stop_handled) {
        ::sigaction(SIGTSTP, &h.previous_stop, nullptr);
    }
    ::sigaction(SIGCONT, &h.previous_continue, nullptr);
    if (drain(h.pipe_read) && h.stop_handled) {
        ::raise(SIGTSTP);
    }
}

int JobControlWatch::fd() const {
    return held_ ? hub().pipe_read : -1;
}

std::optional<JobSignal> JobControlWatch::take() {
    if (!held_) {
        return std::nullopt;
    }
    char note;
    ssize_t n;
    while ((n = ::read(hub().pipe_read, &note, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) {
        return std::nullopt;
    }
    return note == kStopNote ? JobSignal::Stop : JobSignal::Continue;
}

bool JobControlWatch::can_stop() const {
    return held_ && hub().stop_handled;
}

void stop_process() {
    struct sigaction stop_default;
    std::memset(&stop_default, 0, sizeof stop_default);
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    struct sigaction current;
    ::sigaction(SIGTSTP, &stop_default, &current);
    sigset_t only_stop;
    sigset_t mask;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &only_stop, &mask);
    // Sent to this very thread, which takes it before raise returns: the process is stopped
    // (or the stop discarded) before the handler is put back. Sent to the process, another
    // thread might take it only after that, and find the handler again.
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGTSTP, &current, nullptr);
}

}  // namespace qcli
