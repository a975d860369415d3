// The output of many children, kept until it is printed in a bounded amount of memory: what
// does not fit waits in one temporary file of the user's alone (mode 0600) that has no name
// from the start, or loses it the moment it is made where the file system cannot make one
// without, so that nothing is left behind on any way out, a signal or a kill included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"

namespace qcli {

struct SpoolLimits {
    // Everything held in memory, the blocks being filled included.
    std::size_t memory_bytes;
    // The unit in which output is held and written to the file.
    std::size_t block_bytes;
    // How many streams are written at the same time, at most: each has a block being filled.
    std::size_t open_streams;
};

class OutputSpool {
  public:
    // `streams` streams, numbered from 0; the file is made under `directory` once output no
    // longer fits in memory.
    OutputSpool(std::string directory, std::size_t streams, SpoolLimits limits);
    OutputSpool(const OutputSpool&) = delete;
    OutputSpool& operator=(const OutputSpool&) = delete;
    ~OutputSpool();

    // Appends to `stream`. A stream is written by one thread at a time; different streams may
    // be written at once. Fails when the file cannot be made or written, with a message that
    // names the directory; what the stream held before stays readable.
    Status append(std::size_t stream, std::string_view bytes);

    // Ends the writing of `stream`: its last block stays in memory while there is room.
    Status close(std::size_t stream);

    // Hands the bytes of `stream` to `piece` in order, at most a block at a time. Only once
    // every writer is done. Fails when the file cannot be read back.
    Status read(std::size_t stream, const std::function<void(std::string_view)>& piece) const;

  private:
    struct Block {
        std::unique_ptr<char[]> memory;  // null once written to the file
        std::size_t size = 0;
        std::uint64_t offset = 0;  // in the file, when written there
    };
    struct Stream {
        std::vector<Block> blocks;
        std::unique_ptr<char[]> filling;
        std::size_t filled = 0;
    };

    // Keeps `size` bytes in memory when there is room for them, counting them held.
    bool take_room(std::size_t size);
    Status write_out(Block& block, const char* data);
    Status keep(Stream& stream, bool last);
    std::string shown_directory() const;

    std::string directory_;
    SpoolLimits limits_;
    std::size_t kept_limit_;
    std::vector<Stream> streams_;

    std::mutex mutex_;  // guards what follows
    std::size_t kept_ = 0;
    UniqueFd file_;
    std::optional<Error> file_failure_;
    std::uint64_t file_size_ = 0;
};

}  // namespace qcli
