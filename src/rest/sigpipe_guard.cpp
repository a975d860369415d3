/*
 * Blocks SIGPIPE on the calling thread for the guard's lifetime, then discards any SIGPIPE that
 * became pending and restores the previous mask.
 */
#include "rest/sigpipe_guard.hpp"

#include <pthread.h>

#include <ctime>

namespace qcli {

SigpipeGuard::SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending before the guard existed is not the guard's, so the destructor leaves it
    // alone.
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    if (!already_pending_) {
        sigset_t pending;
        while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            timespec none{0, 0};
            if (sigtimedwait(&pipe_, nullptr, &none) < 0) {
                break;
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace qcli
