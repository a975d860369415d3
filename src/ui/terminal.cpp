#include "ui/terminal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "core/signal_cleanup.hpp"
#include "ui/output.hpp"

namespace qcli {

namespace {

constexpr int kStderr = 2;
// Cursor hidden and line wrapping off while a prompt draws; both undone by kShowSequence.
constexpr std::string_view kHideSequence = "\x1b[?25l\x1b[?7l";
constexpr std::string_view kShowSequence = "\x1b[?7h\x1b[?25h";
// How long the signal path waits for the prompt to finish taking the terminal.
constexpr auto kTakingWait = std::chrono::milliseconds(100);

// Async-signal-tolerant: no locks, no allocation. Runs on the normal way out and on the
// signal path, where nothing may wait on a terminal that does not take output: the settings
// apply at once and the sequence goes only as far as the terminal takes it.
void restore(int tty_fd, const termios& saved, bool on_signal) {
    if (on_signal) {
        ::tcsetattr(tty_fd, TCSANOW, &saved);
        write_without_blocking(kStderr, {kShowSequence});
        return;
    }
    ::tcsetattr(tty_fd, TCSADRAIN, &saved);
    (void)!::write(kStderr, kShowSequence.data(), kShowSequence.size());
}

// The terminal device behind standard error, opened for reading and writing: standard error
// itself may be open for writing only.
int open_tty_of_stderr() {
    char path[PATH_MAX];
    if (::ttyname_r(kStderr, path, sizeof path) == 0) {
        int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
    }
    return ::fcntl(kStderr, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

Result<std::unique_ptr<RawTerminal>> RawTerminal::open() {
    (void)out().flush();
    (void)err().flush();
    if (!::isatty(kStderr)) {
        return fail("Standard error is not a terminal");
    }
    int fd = open_tty_of_stderr();
    if (fd < 0) {
        return fail("Failed to open the terminal: " + os_error_text(errno));
    }
    termios saved;
    if (::tcgetattr(fd, &saved) != 0) {
        int error = errno;
        ::close(fd);
        return fail("Failed to read the terminal settings: " + os_error_text(error));
    }
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    std::unique_ptr<RawTerminal> term(new RawTerminal(fd, saved, raw));
    // Registered before the mode changes, so that no moment exists in which a signal could
    // end the process with the terminal raw and nobody to restore it. The signal path may
    // run while this thread takes the terminal (a kill of a stopped job comes with a
    // continue, on which the prompt takes it again): it waits for a taking under way to end,
    // and no taking begins after it.
    auto hold = term->hold_;
    term->cleanup_token_ = add_signal_cleanup([fd, saved, hold] {
        hold->given_back.store(true);
        // Not for ever: a taking caught on a terminal that takes no output must not hold up
        // the end.
        bool locked = hold->mutex.try_lock_for(kTakingWait);
        restore(fd, saved, true);
        if (locked) {
            hold->mutex.unlock();
        }
    });
    // Likewise before: from here on a stop waits for the prompt to give the terminal back.
    if (auto watch = JobControlWatch::acquire()) {
        term->job_control_.emplace(std::move(*watch));
    }
    // Keys typed before the prompt appeared are dropped (TCSAFLUSH): they answered nothing.
    QCLI_TRY_STATUS(term->take(TCSAFLUSH));
    return term;
}

Status RawTerminal::take(int when) {
    std::lock_guard lock(hold_->mutex);
    if (hold_->given_back.load()) {
        return ok();  // the process is ending with the terminal as it was found
    }
    if (::tcsetattr(tty_fd_, when, &raw_) != 0) {
        return fail("Failed to set the terminal to raw mode: " + os_error_text(errno));
    }
    return write(kHideSequence);
}

RawTerminal::~RawTerminal() {
    restore(tty_fd_, saved_, false);
    remove_signal_cleanup(cleanup_token_);
    ::close(tty_fd_);
}

Result<Key> RawTerminal::read_key() {
    int job_fd = job_control_ ? job_control_->fd() : -1;
    while (true) {
        pollfd ready[2] = {{tty_fd_, POLLIN, 0}, {job_fd, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("Failed to read from the terminal: " + os_error_text(errno));
        }
        if (auto noted = job_control_ ? job_control_->take() : std::nullopt) {
            if (*noted == JobSignal::Stop) {
                return Key{KeyKind::Suspend};
            }
            // Not TCSAFLUSH: after a continue, what is typed already is meant for the prompt.
            QCLI_TRY_STATUS(take(TCSADRAIN));
            return Key{KeyKind::Redraw};
        }
        // Readable, or at its end, or broken: the read tells which.
        if (ready[0].revents != 0) {
            auto key = QCLI_TRY(qcli::read_key(tty_fd_));
            if (key.kind == KeyKind::Suspend && !(job_control_ && job_control_->can_stop())) {
                return Key{KeyKind::Other};
            }
            // Ctrl+Z stops the whole foreground job, as the terminal itself would outside raw
            // mode: a shell takes a pipeline back only once every part of it has stopped. Our
            // own share comes back through the watch as a noted stop.
            if (key.kind == KeyKind::Suspend && ::tcgetpgrp(tty_fd_) == ::getpgrp() &&
                ::kill(0, SIGTSTP) == 0) {
                continue;
            }
            return key;
        }
    }
}

Status RawTerminal::suspend() {
    restore(tty_fd_, saved_, false);
    stop_process();
    return take(TCSADRAIN);
}

Status RawTerminal::write(std::string_view text) {
    return write_all_fd(kStderr, text);
}

TerminalSize RawTerminal::size() {
    winsize ws{};
    if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        return {24, 80};
    }
    return {ws.ws_row, ws.ws_col};
}

}  // namespace qcli
