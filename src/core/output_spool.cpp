/*
 * Collects each stream's output as a list of fixed-size blocks, held in memory while a shared
 * budget allows and otherwise written to one temporary file without a name. append fills a
 * stream's current block and passes each full one to keep, close passes the last one, and read
 * replays the blocks in order. The mutex guards only the budget and the file; block bytes are
 * written and read outside it.
 */
#include "core/output_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/signal_cleanup.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// Where the file system cannot make a file without a name: a named one, unlinked at once. It is
// made and registered as one step, and the name removed once, here or on the signal path, so
// the process never ends with the name still there.
Result<UniqueFd> open_and_unlink(const std::string& directory) {
    // Shared pointers, because the cleanup callback captures them by value and so never refers to
    // this frame; mkostemp overwrites the template in `name` with the real name.
    auto name = std::make_shared<std::string>(directory + "/qcli-output-XXXXXX");
    auto unlink_error = std::make_shared<int>(0);
    UniqueFd fd;
    int make_error = 0;
    int token = add_signal_cleanup_if(
        [&] {
            int made = ::mkostemp(name->data(), O_CLOEXEC);
            if (made < 0) {
                make_error = errno;
                return false;
            }
            fd = UniqueFd(made);
            return true;
        },
        [name, unlink_error] {
            if (::unlink(name->c_str()) != 0) {
                *unlink_error = errno;
            }
        });
    // A token of 0 is taken as the make step having failed, with make_error holding mkostemp's
    // errno.
    if (token == 0) {
        return fail(os_error_text(make_error));
    }
    finish_signal_cleanup(token);
    if (*unlink_error != 0) {
        return fail(os_error_text(*unlink_error));
    }
    return fd;
}

Result<UniqueFd> open_unnamed_file(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return UniqueFd(fd);
    }
    // These two mean no unnamed file can be made here, so a named one is made and unlinked
    // instead; other errors are reported as is.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        return fail(os_error_text(errno));
    }
    return open_and_unlink(directory);
}

// pwrite leaves the shared file offset alone, so threads writing different blocks to the one
// descriptor need no lock; the loop goes on after short writes and EINTR.
Status write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return ok();
}

Status read_all_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        if (n == 0) {
            return fail(os_error_text(EIO));  // the file is shorter than what was written
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return ok();
}

}  // namespace

// An example for kept_limit_: 64 MiB of memory with 8 streams of 1 MiB blocks leaves 56 MiB for
// finished blocks; when those open blocks reach the bound, it is 0 and every full block goes to
// the file.
OutputSpool::OutputSpool(std::string directory, std::size_t streams, SpoolLimits limits)
    : directory_(std::move(directory)),
      limits_(limits),
      // The blocks being filled are held whatever happens; what is left is for finished ones.
      kept_limit_(limits.memory_bytes -
                  std::min(limits.memory_bytes, limits.open_streams * limits.block_bytes)),
      streams_(streams) {}

OutputSpool::~OutputSpool() = default;

std::string OutputSpool::shown_directory() const {
    return to_utf8_lossy(std::string(directory_));
}

bool OutputSpool::take_room(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (kept_ + size > kept_limit_) {
        return false;
    }
    kept_ += size;
    return true;
}

Status OutputSpool::write_out(Block& block, const char* data) {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (!file_failure_ && file_.get() < 0) {
            auto opened = open_unnamed_file(directory_);
            if (opened) {
                file_ = std::move(*opened);
            } else {
                file_failure_ = Error(fmt::format("Failed to make a temporary file in {}: {}",
                                                  shown_directory(), opened.error().message()));
            }
        }
        if (file_failure_) {
            return std::unexpected(*file_failure_);
        }
        fd = file_.get();
        // Reserved under the lock, written after it: blocks of 4096 bytes get offsets 0, 4096,
        // 8192 in the order they take the lock.
        block.offset = file_size_;
        file_size_ += block.size;
    }
    auto written = write_all_at(fd, data, block.size, block.offset);
    if (!written) {
        return fail(fmt::format("Failed to write a temporary file in {}: {}", shown_directory(),
                                written.error().message()));
    }
    return ok();
}

Status OutputSpool::keep(Stream& stream, bool last) {
    Block block;
    block.size = stream.filled;
    stream.filled = 0;
    if (block.size == 0) {
        if (last) {
            stream.filling.reset();
        }
        return ok();
    }
    if (take_room(block.size)) {
        // With 1 MiB blocks and 3000 bytes left at close, only 3000 bytes are copied out and
        // counted, and the 1 MiB buffer is freed.
        if (last && block.size < limits_.block_bytes) {
            // Only what was filled stays held, not the whole block.
            block.memory.reset(new char[block.size]);
            std::memcpy(block.memory.get(), stream.filling.get(), block.size);
            stream.filling.reset();
        } else {
            block.memory = std::move(stream.filling);
        }
    } else {
        Status written = write_out(block, stream.filling.get());
        if (last) {
            stream.filling.reset();
        }
        // Returned only after the last block's buffer is released; the block that failed is not
        // added to blocks, so read still gives what the stream held before.
        QCLI_TRY_STATUS(std::move(written));
    }
    stream.blocks.push_back(std::move(block));
    return ok();
}

Status OutputSpool::append(std::size_t index, std::string_view bytes) {
    Stream& stream = streams_[index];
    while (!bytes.empty()) {
        if (!stream.filling) {
            stream.filling.reset(new char[limits_.block_bytes]);
            stream.filled = 0;
        }
        // With 4096-byte blocks, 4000 filled and 200 bytes to append, 96 bytes complete the block,
        // keep takes it, and the other 104 start a fresh one.
        std::size_t n = std::min(limits_.block_bytes - stream.filled, bytes.size());
        std::memcpy(stream.filling.get() + stream.filled, bytes.data(), n);
        stream.filled += n;
        bytes.remove_prefix(n);
        if (stream.filled == limits_.block_bytes) {
            QCLI_TRY_STATUS(keep(stream, false));
        }
    }
    return ok();
}

Status OutputSpool::close(std::size_t index) {
    return keep(streams_[index], true);
}

Status OutputSpool::read(std::size_t index,
                         const std::function<void(std::string_view)>& piece) const {
    // Made at the first block kept in the file and reused for each later one, so a view given to
    // piece lasts only for that call.
    std::unique_ptr<char[]> buffer;
    for (const Block& block : streams_[index].blocks) {
        if (block.memory) {
            piece(std::string_view(block.memory.get(), block.size));
            continue;
        }
        if (!buffer) {
            buffer.reset(new char[limits_.block_bytes]);
        }
        auto got = read_all_at(file_.get(), buffer.get(), block.size, block.offset);
        if (!got) {
            return fail(fmt::format("Failed to read a temporary file in {}: {}", shown_directory(),
                                    got.error().message()));
        }
        piece(std::string_view(buffer.get(), block.size));
    }
    return ok();
}

}  // namespace qcli
