// Process-wide watch for SIGINT, SIGTERM and SIGHUP while at least one run() call is in
// progress. The handlers only write the signal number to a self-pipe; a watcher thread
// reads it and calls the action, which is expected to end the process. Installation is
// reference counted, so concurrent calls share one installation, and the host's previous
// handlers are put back when the last holder releases it.
#pragma once

#include "core/error.hpp"

namespace qcli {

using SignalAction = void (*)(int signo);

class SignalWatch {
  public:
    // Installs the handlers (first holder) and starts the watcher thread. Fails with the
    // name of the signal whose handler could not be installed.
    static Result<SignalWatch> acquire(SignalAction action);

    SignalWatch(SignalWatch&& other) noexcept : held_(other.held_) { other.held_ = false; }
    SignalWatch& operator=(SignalWatch&& other) noexcept;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch();

  private:
    SignalWatch() = default;
    void release();
    bool held_ = false;
};

}  // namespace qcli
