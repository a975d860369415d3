// Writing to a connection the peer has closed raises SIGPIPE in the writing thread, and
// with CURLOPT_NOSIGNAL libcurl leaves that to us (TLS writes go through plain write()).
// While a guard lives, the signal is blocked on its thread, and one that became pending
// meanwhile is consumed when it ends, so it never reaches the process whatever its
// disposition. A guard covers the libcurl calls of the thread that made it.
#pragma once

#include <signal.h>

namespace qcli {

class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipe_;
    sigset_t previous_;
    bool already_pending_ = false;
};

}  // namespace qcli
