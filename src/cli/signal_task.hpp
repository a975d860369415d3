// While a run() call is in progress, each signal of the watch (core/signals.hpp: SIGINT,
// SIGTERM, SIGHUP, and SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and
// SIGXFSZ where the host leaves them to end the process) ends the whole process with 128 plus
// the signal number, after the registered cleanups have run, the cursor has been shown again,
// the character attributes reset and every child still running has been ended.
#pragma once

#include "core/runtime.hpp"
// The cleanups run on the signal path; they are registered from below the command line.
#include "core/signal_cleanup.hpp"

namespace qcli {

// Starts the watch for those signals for the lifetime of `runtime`. A failure to set it
// up is reported on standard error as a fatal error of the task; the call goes on without it.
void spawn_signal_task(Runtime& runtime);

}  // namespace qcli
