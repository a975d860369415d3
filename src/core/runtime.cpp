/*
 * Keeps the runtime current per thread, writes fatal reports directly to descriptor 2, and joins a
 * runtime's threads before it drops what it holds.
 */
#include "core/runtime.hpp"

#include <unistd.h>
#include <new>
#include <stdexcept>

namespace qcli {

namespace {
// Each thread has its own current runtime, null until an Enter guard sets it.
thread_local Runtime* current_runtime = nullptr;
}

void report_fatal(std::string_view where, std::string_view message) {
    std::string text = "qcli: fatal internal error in ";
    text.append(where);
    text += ": ";
    text.append(message);
    text += '\n';
    // Straight to the descriptor: the report must not wait behind a buffered writer.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        // A failed or empty write ends the report rather than retrying forever.
        if (n <= 0) {
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string current_exception_message() {
    try {
        // Only valid inside a catch handler: with no exception being handled, the bare throw ends
        // the program.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void Runtime::hold(std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(value));
}

void Runtime::shutdown() {
    // Threads are swapped out under the lock and joined without it, so a running task can still
    // spawn more; the loop repeats until a pass finds none.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty()) {
            break;
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    std::vector<std::shared_ptr<void>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    // Destroyed in reverse order of holding.
    while (!held.empty()) {
        held.pop_back();
    }
}

Runtime* Runtime::current() {
    return current_runtime;
}

// Saving the previous runtime lets nested guards restore it in turn.
Runtime::Enter::Enter(Runtime& rt) : previous_(current_runtime) {
    current_runtime = &rt;
}

Runtime::Enter::~Enter() {
    current_runtime = previous_;
}

}  // namespace qcli
