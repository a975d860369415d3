// Files the user owns are never left half-written: a replacement goes through a temporary
// file beside the target (a file that must be written in place has its old contents in a
// second file first, which stays where the write cannot be undone), a copy never overwrites,
// and temporary files that hold secrets live in a private directory that is removed on every
// way out, the signal path included.
#pragma once

#include <sys/types.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qcli {

// The system's folder for temporary files: TMPDIR when it is set and not empty, else /tmp.
std::string temporary_directory();

// A file of the user's that the program reads and replaces, found the way the kernel's
// protected-symlinks rule lets it be found, whatever the system's setting: a symbolic link in
// a sticky, world-writable folder that belongs neither to that folder's owner nor to this
// process's user is refused, as another user may have planted it there to have us write
// elsewhere, whether it stands for the file or for a folder on the way. Every link is
// followed (a dangling one leads to the file it would name). Anything there but a regular
// file is refused too: a device, a pipe or a folder is no file to read whole or to replace.
//
// The path is walked once. The operations below use the file at `path`, which held no link
// when it was found, and ask the kernel to follow none there (openat2's RESOLVE_NO_SYMLINKS;
// where the kernel lacks it, only the last name is opened without following): a link that
// stands on it later, planted or not, changed under the update and is refused, never
// followed. What stands at the end is looked at again each time, so a file made, removed or
// given another mode meanwhile is taken as it is then.
struct UserFile {
    std::string named;                  // the path as it was given
    std::string path;                   // where the links lead
    std::optional<struct stat> status;  // nothing when there was no file there
};
Result<UserFile> find_user_file(const std::string& path);

// Only root gives a file to another user: anyone else refuses to write over another user's
// file, with a message that says so.
Status refuse_another_users_file(const UserFile& file);

// The whole file, or nothing when there is none at its path now.
Result<std::optional<std::string>> read_user_file(const UserFile& file);

// How replace_user_file failed. The file is as it was, unless it is `damaged`: written in
// place, it no longer reads as it did after a write failed part-way and its old contents could
// not be written back. Its old contents are then in the file `old_contents_at`.
struct ReplaceFailure {
    Error error;
    bool damaged = false;
    std::string old_contents_at;
};
using ReplaceStatus = std::expected<void, ReplaceFailure>;

// Replaces the file with `contents`: a temporary file in the same directory is written,
// fsynced and renamed over it, so a link that led there stays. An existing file keeps its
// permission bits. Root keeps its owner and group; anyone else refuses another user's file,
// and keeps the group of their own where they are in it, else gives it their own group and
// clears the group's permission bits (as `cp -p` does). A new file gets `new_file_mode`. When
// the rename way fails the old file is unchanged; the temporary file is gone either way.
//
// Where the rename cannot replace the file because it is a mount point of its own (a
// bind-mounted file: EBUSY, EXDEV), the temporary file is removed and the file is written in
// place instead, as kubectl writes it, but never cut short: the new text is written over the
// old and only then is the file cut to its length and fsynced. Before its first byte changes,
// its old contents are in a second file that outlives a failure: `backup` where it holds them
// (a copy the caller made), else a copy in a private folder under the temporary directory,
// removed once the file is whole; where no such copy can be made, nothing is written. Room for
// the new text is allocated first, so that on most file systems a full disk fails there with
// the file unchanged (what the attempt allocated is given back). On a copy-on-write file system
// (btrfs, ZFS, XFS with shared extents) rewriting the file's own blocks takes new room, so the
// write can still fail part-way; the old contents are then written back, and where that fails
// too the file is read again: it is called damaged only where it differs from what it was.
ReplaceStatus replace_user_file(const UserFile& file, std::string_view contents,
                                mode_t new_file_mode,
                                const std::optional<std::string>& backup = std::nullopt);

// Copies the contents of the file, with its owner, group and permission bits as
// replace_user_file keeps them, to `wanted`, or, when that exists already, to the first free
// one of `wanted`.1, `wanted`.2 ...; nothing is ever overwritten. Returns the path written. A
// failed copy leaves nothing behind.
Result<std::string> copy_file_exclusively(const UserFile& source, const std::string& wanted);

// A directory of mode 0700 made under `parent` for one file of a fixed name. The file and the
// directory are removed when this object ends and when the process ends on a signal.
class PrivateTempFile {
  public:
    static Result<PrivateTempFile> create(const std::string& parent, std::string_view file_name);
    PrivateTempFile(PrivateTempFile&& other) noexcept;
    PrivateTempFile& operator=(PrivateTempFile&&) = delete;
    ~PrivateTempFile();

    const std::string& path() const { return file_; }

    // Creates the file exclusively, readable and writable by the user only, with `contents`,
    // flushed to the disk.
    Status write(std::string_view contents);

    // While set, a process that ends on a signal leaves the file and its directory behind and
    // says on standard error that `what` may be damaged and where the file is: it holds what
    // `what` held before a write that the signal cut short.
    void leave_on_signal(const std::string& what);
    void remove_on_signal();

    // Leaves the file and its directory behind for good.
    void keep();

  private:
    struct SignalNote;
    PrivateTempFile(std::string file, int cleanup_token, std::shared_ptr<SignalNote> note)
        : file_(std::move(file)), cleanup_token_(cleanup_token), note_(std::move(note)) {}

    std::string file_;
    int cleanup_token_ = 0;
    std::shared_ptr<SignalNote> note_;
};

}  // namespace qcli
