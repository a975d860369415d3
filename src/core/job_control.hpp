// While a prompt holds the terminal in raw mode, a stop (SIGTSTP) must not take effect before
// the terminal has been given back, and a continue (SIGCONT) must let the prompt take the
// terminal again and draw itself anew. The handlers only note the signal on a self-pipe; the
// thread that owns the terminal wakes on it and does the work, so no terminal state is touched
// from a handler. Outside a JobControlWatch both signals keep the action the process had.
#pragma once

#include <optional>

#include "core/error.hpp"

namespace qcli {

enum class JobSignal { Stop, Continue };

class JobControlWatch {
  public:
    // Installs the two handlers. SIGTSTP is left alone when the process ignores it (started
    // by a program that wants no job control); stops are then never noted.
    static Result<JobControlWatch> acquire();

    JobControlWatch(JobControlWatch&& other) noexcept : held_(other.held_) { other.held_ = false; }
    JobControlWatch& operator=(JobControlWatch&&) = delete;
    JobControlWatch(const JobControlWatch&) = delete;
    JobControlWatch& operator=(const JobControlWatch&) = delete;
    // Puts the previous handlers back. A stop noted and not yet taken is delivered again
    // then, to whatever handles SIGTSTP from now on: it was asked for and must not be lost.
    ~JobControlWatch();

    // Readable while a noted signal waits to be taken.
    int fd() const;
    // The next noted signal, without waiting.
    std::optional<JobSignal> take();
    // False when SIGTSTP is ignored: nothing may stop the process then.
    bool can_stop() const;

  private:
    JobControlWatch() = default;
    void release();
    bool held_ = false;
};

// Stops the process as SIGTSTP's default action does and returns once it has been continued,
// or at once when the system discards the stop (an orphaned process group).
void stop_process();

}  // namespace qcli
