// While a run() call is in progress, SIGINT, SIGTERM and SIGHUP end the whole process with
// 128 plus the signal number, after every child still running has been sent the same signal,
// the cursor has been shown again and the character attributes reset.
#pragma once

#include "core/runtime.hpp"
// The cleanups run on the signal path; they are registered from below the command line.
#include "core/signal_cleanup.hpp"

namespace qcli {

// Starts the watch for the three signals for the lifetime of `runtime`. A failure to set it
// up is reported on standard error as a fatal error of the task; the call goes on without it.
void spawn_signal_task(Runtime& runtime);

}  // namespace qcli
