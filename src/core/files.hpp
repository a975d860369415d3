// Files the user owns are never left half-written: a replacement goes through a temporary
// file beside the target, a copy never overwrites, and temporary files that hold secrets live
// in a private directory that is removed on every way out, the signal path included.
#pragma once

#include <sys/types.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qcli {

// Whether the metadata of `path` can be read, following symbolic links.
bool path_exists(const std::string& path);

// The system's folder for temporary files: TMPDIR when it is set and not empty, else /tmp.
std::string temporary_directory();

// A file of the user's that the program reads and replaces, found the way the kernel's
// protected-symlinks rule lets it be found, whatever the system's setting: a symbolic link in
// a sticky, world-writable folder that belongs neither to that folder's owner nor to this
// process's user is refused, as another user may have planted it there to have us write
// elsewhere, whether it stands for the file or for a folder on the way. Every link is
// followed (a dangling one leads to the file it would name). Anything there but a regular
// file is refused too: a device, a pipe or a folder is no file to read whole or to replace.
struct UserFile {
    std::string path;                   // where the links lead
    std::optional<struct stat> status;  // nothing when there is no file there
};
Result<UserFile> find_user_file(const std::string& path);

// The whole regular file, following symbolic links. Fails with the operating system's error
// text; anything but a regular file fails without being read.
Result<std::string> read_file(const std::string& path);

// Replaces the file at `path` (found with find_user_file) with `contents`: a temporary file in
// the same directory is written, fsynced and renamed over it, so a link stays and the file it
// points to is replaced. An existing file keeps its permission bits, its owner and its group;
// a new one gets `new_file_mode`. On failure the old file is unchanged and the temporary one
// is gone.
Status replace_file_atomically(const std::string& path, std::string_view contents,
                               mode_t new_file_mode);

// Copies the contents, permission bits, owner and group of the regular file `source` to
// `wanted`, or, when that exists already, to the first free one of `wanted`.1, `wanted`.2 ...;
// nothing is ever overwritten. Returns the path written. A failed copy leaves nothing behind.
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
