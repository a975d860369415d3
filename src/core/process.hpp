// Child processes: started by program name through PATH with their arguments passed one by
// one, never through a shell. A child starts with every signal at its default action and an
// empty signal mask whatever the host set; every descriptor this module opens is close-on-exec,
// so children see only their standard streams and what the user's own process had open. Every
// child that has not been reaped yet is known to signal_children.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qcli {

// How a child ended.
struct ExitStatus {
    std::optional<int> code;    // its exit code, when it exited
    std::optional<int> signal;  // the signal that ended it, otherwise
    bool success() const { return code && *code == 0; }
};

struct ChildOutput {
    ExitStatus status;
    std::string out;
    std::string err;
    // The run had a bound and the output passed it: the child was killed there, and `out` and
    // `err` hold what came before. The caller reports it; the output is no whole answer.
    bool over_limit = false;
};

// A bound for output that the program reads whole (a kubeconfig is a few kilobytes): far above
// any real answer, small enough that holding it costs nothing.
inline constexpr std::size_t kMaxCapturedOutputBytes = 16 * 1024 * 1024;

enum class ChildStdin { Inherit, Null };

struct ChildCommand {
    // argv[0] is found through PATH; one word, one argument; never a shell.
    std::vector<std::string> argv;
    ChildStdin stdin_mode = ChildStdin::Inherit;
    // Set or replaced in the child's environment only.
    std::vector<std::pair<std::string, std::string>> env;
    // Taken out of the child's environment only.
    std::vector<std::string> unset_env = {};
};

// Starts the child with stdout and stderr on pipes, reads both together to their end (poll;
// neither stream can stall the other), waits. Fails with os_error_text of the failure to
// start, read or wait ("No such file or directory (os error 2)"). With `max_output_bytes`,
// once stdout and stderr together pass it the child is killed and reaped and the output comes
// back with `over_limit` set, so that no child can make the program hold unbounded memory.
Result<ChildOutput> run_captured(const ChildCommand& command,
                                 std::optional<std::size_t> max_output_bytes = std::nullopt);

enum class ChildStream { Out, Err };

// Takes the child's output as it arrives; a failure ends the run.
using OutputSink = std::function<Status(ChildStream stream, std::string_view bytes)>;

// As run_captured, with the output handed to `sink` a read at a time instead of gathered.
// When `sink` fails, the child is killed and reaped and that failure is returned.
Result<ExitStatus> run_streamed(const ChildCommand& command, const OutputSink& sink);

// Starts the child with stdout and stderr inherited and waits for it.
Result<ExitStatus> run_and_wait(const ChildCommand& command);

// For the signal path, just before the process ends: sends `signo` to every child started here
// that has not been reaped, and refuses every start and every replacement from now on
// ("Operation canceled (os error 125)"). Takes no lock; it waits only for starts already inside
// posix_spawn, at most a second. At most 4096 children are tracked at once; a start beyond that
// fails with EAGAIN.
void signal_children(int signo);

// Replaces the process (execvp): every ignored signal back to its default action and the
// signal mask cleared first. Returns only when the replacement failed: that errno, with the
// dispositions and the mask put back as they were; ECANCELED once the process is ending on a
// signal (signal_children).
int replace_process(const std::vector<std::string>& argv);

}  // namespace qcli
