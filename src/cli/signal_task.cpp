#include "cli/signal_task.hpp"

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <memory>

#include "core/process.hpp"
#include "core/signal_cleanup.hpp"
#include "core/signals.hpp"
#include "ui/output.hpp"

namespace qcli {

namespace {

// Long enough for a writer in the middle of a flush that goes through to finish, so that the
// reset lands after its text; short enough that a writer stuck on a full pipe cannot hold the
// process up. Both writers together stay well under a second.
constexpr auto kWriterWait = std::chrono::milliseconds(100);

// Writes "\x1b[?25h" then "\x1b[0m" to standard output after what is buffered, as far as
// standard output takes them without blocking; failures are ignored.
void restore_terminal() {
    out().emergency_write_flush("\x1b[?25h\x1b[0m", kWriterWait);
}

// Whether every child takes `signo` as the end. The children get the signal that came, so
// that one that does its own cleanup on it still can; but a program may ignore the others
// (a Go program such as kubectl takes no action on SIGUSR1, SIGALRM, SIGXFSZ and the like),
// so those are followed by SIGTERM.
bool ends_every_program(int signo) {
    return signo == SIGINT || signo == SIGTERM || signo == SIGHUP;
}

[[noreturn]] void end_on_signal(int signo) {
    run_signal_cleanups();
    err().emergency_write_flush({}, kWriterWait);
    restore_terminal();
    // Last, just before the end: a child's end wakes the thread that waits for it, and
    // nothing that thread makes of it may reach the terminal after the restore.
    signal_children(signo);
    if (!ends_every_program(signo)) {
        signal_children(SIGTERM);
    }
    // _exit, not exit: other threads are still running, and static destructors must not
    // run under them.
    ::_exit(128 + signo);
}

}  // namespace

void spawn_signal_task(Runtime& runtime) {
    auto watch = SignalWatch::acquire(end_on_signal);
    if (!watch) {
        report_fatal("the signal task", watch.error().message());
        return;
    }
    runtime.hold(std::make_shared<SignalWatch>(std::move(*watch)));
}

}  // namespace qcli
