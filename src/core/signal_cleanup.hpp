// Things to undo before the process ends on a signal, such as a terminal left in raw mode.
// The registry lives here, below the user interface, so that the prompts can register with it
// and the signal task above can run it.
#pragma once

#include <functional>

namespace qcli {

// Registers `cleanup` and returns a token for remove_signal_cleanup. The function runs on the
// signal watcher thread, under the registry, so it must neither wait for the thread that
// registered it nor touch the registry itself. Once the signal path has taken the registry,
// this call never returns: the process is ending, and whatever the caller was about to do
// would have nobody left to undo it.
int add_signal_cleanup(std::function<void()> cleanup);
void remove_signal_cleanup(int token);

// Runs `make` and, when it returns true, registers `cleanup`, as one step under the registry:
// the signal path finds either nothing made or the cleanup of what was made. The token, or 0
// when `make` returned false. For what must not be left behind nor undone when it was never
// ours, such as a lock file created exclusively. `make` must be short and must not touch the
// registry.
int add_signal_cleanup_if(const std::function<bool()>& make, std::function<void()> cleanup);

// Runs the cleanup of `token` and removes it, as one step under the registry: it runs once,
// either here or on the signal path, never on both. For an undo that must not be repeated,
// such as removing a file whose name another process may take up once it is gone.
void finish_signal_cleanup(int token);

// For the signal path, just before the process ends: waits for the registry, runs every
// registered cleanup once in registration order (ignoring exceptions), and keeps the registry
// to itself from then on, so that nothing is registered or run after it.
void run_signal_cleanups();

}  // namespace qcli
