// Buffered writers on the process's file descriptors 1 and 2. Output goes straight to the
// descriptors, never through the host interpreter's stream objects. Both writers are
// process-wide and locked, so concurrent run() calls and spawned tasks may share them.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"

namespace qcli {

class FdWriter {
  public:
    // `line_buffered`: flush whenever a write contains a line break.
    FdWriter(int fd, bool line_buffered);
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;

    // Appends to the buffer (flushing as the mode asks). A failed write to the descriptor
    // (a closed pipe, a full disk) is returned, and the buffered bytes are dropped; it never
    // raises a signal, since SIGPIPE is ignored by the host or EPIPE is all we see.
    Status write(std::string_view text);
    Status flush();

    // Writes and flushes in one locked step.
    Status write_flush(std::string_view text);

    // The same for a text too large to hold at once: `produce` appends the next piece to
    // the buffer and returns false after the last one. Nothing else is written in between;
    // the first failed write ends it.
    Status write_flush_pieces(const std::function<bool(std::string&)>& produce);

    // The signal path: waits at most `wait` for a writer that holds the lock, then writes
    // `text` after what is buffered (or alone, when the lock stayed taken) without ever
    // blocking, ignoring failures.
    void emergency_write_flush(std::string_view text, std::chrono::milliseconds wait);

    int fd() const { return fd_; }

  private:
    Status flush_locked();

    int fd_;
    bool line_buffered_;
    std::timed_mutex mutex_;
    std::string buffer_;
};

FdWriter& out();  // fd 1, line buffered
FdWriter& err();  // fd 2, line buffered

// Writes `pieces` in order to `fd` as far as it takes them at this moment and drops the rest:
// for the way out of a process whose output may be a pipe that nobody reads. No locks, no
// allocation.
void write_without_blocking(int fd, std::initializer_list<std::string_view> pieces) noexcept;

}  // namespace qcli
