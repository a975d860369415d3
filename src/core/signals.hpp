// Process-wide watch, while at least one run() call is in progress, for the signals that
// would otherwise end the process with nothing undone: SIGINT, SIGTERM and SIGHUP whatever the
// host had for them, and SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and
// SIGXFSZ where their action is still the default one (a signal the host handles or ignores
// ends nothing, and stays the host's). The handlers only write the signal number to a
// self-pipe; a watcher thread reads it and calls the action, which is expected to end the
// process. Installation is reference counted, so concurrent calls share one installation, and
// the host's previous dispositions are put back when the last holder releases it.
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
