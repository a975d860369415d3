#include "ui/output.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qcli {

namespace {
constexpr std::size_t kFlushThreshold = 64 * 1024;
}

Status write_all_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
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
    bool locked = mutex_.try_lock_for(wait);
    if (locked) {
        buffer_.append(text);
        (void)flush_locked();
        mutex_.unlock();
    } else {
        (void)write_all_fd(fd_, text);
    }
}

void FdWriter::reset_fd_for_test(int fd) {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    fd_ = fd;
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
