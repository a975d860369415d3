// Files the user owns are never left half-written: a replacement goes through a temporary
// file beside the target, a copy never overwrites, and temporary files that hold secrets live
// in a private directory that is removed on every way out, the signal path included.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qcli {

// Whether the metadata of `path` can be read, following symbolic links.
bool path_exists(const std::string& path);

// The whole file, following symbolic links. Fails with the operating system's error text.
Result<std::string> read_file(const std::string& path);

// Replaces the file at `path` with `contents`: a temporary file in the same directory is
// written, fsynced and renamed over it. A symbolic link is followed, so the link stays and the
// file it points to is replaced. An existing file keeps its permission bits; a new one gets
// `new_file_mode`. On failure the old file is unchanged and the temporary one is gone.
Status replace_file_atomically(const std::string& path, std::string_view contents,
                               mode_t new_file_mode);

// Copies the contents and permission bits of `source` to `wanted`, or, when that exists
// already, to the first free one of `wanted`.1, `wanted`.2 ...; nothing is ever overwritten.
// Returns the path written. A failed copy leaves nothing behind.
Result<std::string> copy_file_exclusively(const std::string& source, const std::string& wanted);

// A directory of mode 0700 made under `parent` for one file of a fixed name. The file and the
// directory are removed when this object ends and when the process ends on a signal.
class PrivateTempFile {
  public:
    static Result<PrivateTempFile> create(const std::string& parent, std::string_view file_name);
    PrivateTempFile(PrivateTempFile&& other) noexcept;
    PrivateTempFile& operator=(PrivateTempFile&&) = delete;
    ~PrivateTempFile();

    const std::string& path() const { return file_; }

    // Creates the file exclusively, readable and writable by the user only, with `contents`.
    Status write(std::string_view contents);

  private:
    PrivateTempFile(std::string directory, std::string file, int cleanup_token)
        : directory_(std::move(directory)), file_(std::move(file)), cleanup_token_(cleanup_token) {}

    std::string directory_;
    std::string file_;
    int cleanup_token_ = 0;
};

}  // namespace qcli
