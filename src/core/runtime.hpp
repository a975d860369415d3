// The runtime owned by one run() call: it carries spawned tasks on threads of their own,
// joins every one of them at shutdown, and holds whatever the call keeps alive until then
// (the signal watch among them). No C++ exception leaves a task: a task that throws ends
// as a failed task, reported on standard error, and whoever joins it sees the failure.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace qcli {

// Writes the report of a fatal internal error to standard error.
void report_fatal(std::string_view where, std::string_view message);

// The message of the exception being handled, for reports.
std::string current_exception_message();

template <typename T>
class JoinHandle {
  public:
    // Waits for the task. Fails with the task's fatal message when it threw.
    Result<T> join() {
        std::unique_lock lock(state_->mutex);
        state_->done_cv.wait(lock, [&] { return state_->done; });
        if (state_->fatal) {
            return fail(*state_->fatal);
        }
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*state_->value);
        }
    }

  private:
    friend class Runtime;
    struct State {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<std::string> fatal;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };
    std::shared_ptr<State> state_;
};

class Runtime {
  public:
    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() { shutdown(); }

    // Runs `fn` on a thread of its own. Throws std::system_error when no thread can be made,
    // std::bad_alloc when there is no room to keep it; either way `fn` never runs.
    template <typename F>
    auto spawn(F fn) -> JoinHandle<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        JoinHandle<T> handle;
        handle.state_ = std::make_shared<typename JoinHandle<T>::State>();
        auto state = handle.state_;
        auto body = [state, fn = std::move(fn)]() mutable {
            std::optional<std::string> fatal;
            try {
                if constexpr (std::is_void_v<T>) {
                    fn();
                } else {
                    T value = fn();
                    std::lock_guard lock(state->mutex);
                    state->value.emplace(std::move(value));
                }
            } catch (...) {
                fatal = current_exception_message();
                report_fatal("a task", *fatal);
            }
            std::lock_guard lock(state->mutex);
            state->fatal = std::move(fatal);
            state->done = true;
            state->done_cv.notify_all();
        };
        // Made in place: when the list cannot grow, no thread has been started yet, and a
        // thread that cannot be started leaves the list as it was.
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(body));
        return handle;
    }

    // Keeps `value` alive until shutdown (after the tasks have been joined).
    void hold(std::shared_ptr<void> value);

    // Joins every task, then drops what is held. Idempotent.
    void shutdown();

    // The runtime of the run() call on this thread, or nullptr outside one.
    static Runtime* current();

    // Makes `rt` current on this thread for the lifetime of the guard.
    class Enter {
      public:
        explicit Enter(Runtime& rt);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

      private:
        Runtime* previous_;
    };

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<void>> held_;
};

}  // namespace qcli
