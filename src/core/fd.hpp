// Owned file descriptors, and whole reads and writes on a descriptor.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace qcli {

// A descriptor closed when it goes out of scope; `release` hands it over, for a checked close.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

  private:
    int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying on EINTR and short writes.
Status write_all_fd(int fd, std::string_view data);

// Reads `fd` to its end, retrying on EINTR; fails with "File too large (os error 27)" once
// more than `max_size` bytes have arrived.
Result<std::string> read_all_fd(int fd,
                                std::size_t max_size = std::numeric_limits<std::size_t>::max());

}  // namespace qcli
