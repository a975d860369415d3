#include "cli/signal_task.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "core/signals.hpp"
#include "ui/output.hpp"

namespace qcli {

namespace {

struct Cleanups {
    std::mutex mutex;
    int next = 0;
    std::map<int, std::function<void()>> functions;
};

Cleanups& cleanups() {
    static Cleanups* c = new Cleanups();
    return *c;
}

constexpr auto kWriterWait = std::chrono::milliseconds(500);

[[noreturn]] void end_on_signal(int signo) {
    {
        Cleanups& c = cleanups();
        std::unique_lock lock(c.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            for (auto& [token, fn] : c.functions) {
                try {
                    fn();
                } catch (...) {
                }
            }
        }
    }
    err().emergency_write_flush({}, kWriterWait);
    restore_terminal();
    // _exit, not exit: other threads are still running, and static destructors must not
    // run under them.
    ::_exit(128 + signo);
}

}  // namespace

void restore_terminal() { out().emergency_write_flush("\x1b[?25h\x1b[0m", kWriterWait); }

void spawn_signal_task(Runtime& runtime) {
    auto watch = SignalWatch::acquire(end_on_signal);
    if (!watch) {
        report_fatal("the signal task", watch.error().message());
        return;
    }
    runtime.hold(std::make_shared<SignalWatch>(std::move(*watch)));
}

int add_signal_cleanup(std::function<void()> cleanup) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    int token = ++c.next;
    c.functions.emplace(token, std::move(cleanup));
    return token;
}

void remove_signal_cleanup(int token) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    c.functions.erase(token);
}

}  // namespace qcli
