/*
 * Wraps POSIX read, write and close: UniqueFd owns one descriptor, write_all_fd loops until every
 * byte is written, and read_all_fd gathers 64 KiB reads until end of file or a size limit.
 */
#include "core/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace qcli {

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marked closed so that the destructor or a later reset does not close the same number
        // again.
        fd_ = -1;
    }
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

Result<std::string> read_all_fd(int fd, std::size_t max_size) {
    std::string contents;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        if (n == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
        // Checked after appending, so up to one buffer beyond max_size is read before it fails.
        if (contents.size() > max_size) {
            return fail(os_error_text(EFBIG));
        }
    }
}

}  // namespace qcli
