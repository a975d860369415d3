// Things to undo before the process ends on a signal, such as a terminal left in raw mode.
// The registry lives here, below the user interface, so that the prompts can register with it
// and the signal task above can run it.
#pragma once

#include <functional>

namespace qcli {

// Registers `cleanup` and returns a token for remove_signal_cleanup. The function runs on the
// signal watcher thread, so it must not wait for the thread that registered it.
int add_signal_cleanup(std::function<void()> cleanup);
void remove_signal_cleanup(int token);

// Runs every registered cleanup once, in registration order, ignoring exceptions. Skips them
// all when another thread holds the registry at this moment (the process is ending anyway).
void run_signal_cleanups();

}  // namespace qcli
