#include "ui/output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qcli {

namespace {

constexpr std::size_t kFlushThreshold = 64 * 1024;

enum class WriteWay { Write, Send, PollFirst };

// Writes as much of `data` as `fd` takes without waiting; false when the rest must be dropped.
bool write_what_goes(int fd, std::string_view data, WriteWay way) noexcept {
    while (!data.empty()) {
        std::size_t chunk = data.size();
        if (way == WriteWay::PollFirst) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
                return false;
            }
            // A pipe that polls writable takes this much at once.
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        ssize_t n = way == WriteWay::Send
                        ? ::send(fd, data.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : ::write(fd, data.data(), chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void write_without_blocking(int fd, std::initializer_list<std::string_view> pieces) noexcept {
    struct stat st;
    int target = fd;
    int own = -1;
    WriteWay way = WriteWay::Write;
    if (::fstat(fd, &st) != 0) {
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        way = WriteWay::Send;
    } else if (!S_ISREG(st.st_mode)) {
        // Pipes, FIFOs and terminals block. O_NONBLOCK goes on a description of our own:
        // set on `fd`'s, it would reach every process that shares it.
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            target = own;
        } else if (errno == ENXIO) {
            return;  // a FIFO that nobody has open for reading
        } else {
            way = WriteWay::PollFirst;
        }
    }
    for (std::string_view piece : pieces) {
        if (!write_what_goes(target, piece, way)) {
            break;
        }
    }
    if (own >= 0) {
        ::close(own);
    }
}

FdWriter::FdWriter(int fd, bool line_buffered) : fd_(fd), line_buffered_(line_buffered) {}

Status FdWriter::flush_locked() {
    if (buffer_.empty()) {
        return ok();
    }
    Status status = write_all_fd(fd_, buffer_);
    buffer_.clear();
    return status;
}

Status FdWriter::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    buffer_.append(text);
    if (buffer_.size() >= kFlushThreshold ||
        (line_buffered_ && text.find('\n') != std::string_view::npos)) {
        return flush_locked();
    }
    return ok();
}

Status FdWriter::flush() {
    std::lock_guard lock(mutex_);
    return flush_locked();
}

Status FdWriter::write_flush(std::string_view text) {
    std::lock_guard lock(mutex_);
    buffer_.append(text);
    return flush_locked();
}

Status FdWriter::write_flush_pieces(const std::function<bool(std::string&)>& produce) {
    std::lock_guard lock(mutex_);
    for (bool more = true; more;) {
        more = produce(buffer_);
        if (!more || buffer_.size() >= kFlushThreshold) {
            QCLI_TRY_STATUS(flush_locked());
        }
    }
    return ok();
}

void FdWriter::emergency_write_flush(std::string_view text, std::chrono::milliseconds wait) {
    // A thread blocked on a full pipe holds the lock; the process is about to end anyway,
    // so after a short wait write without it rather than never ending.
    if (mutex_.try_lock_for(wait)) {
        write_without_blocking(fd_, {buffer_, text});
        buffer_.clear();
        mutex_.unlock();
    } else {
        write_without_blocking(fd_, {text});
    }
}

FdWriter& out() {
    static FdWriter writer(1, true);
    return writer;
}

FdWriter& err() {
    static FdWriter writer(2, true);
    return writer;
}

}  // namespace qcli
