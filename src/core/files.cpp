#include "core/files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/signal_cleanup.hpp"

namespace qcli {

namespace {

std::unexpected<Error> os_failure(int code) {
    return fail(os_error_text(code));
}

// Writes, flushes to the disk and closes; the descriptor is closed whatever happens.
Status write_sync_close(UniqueFd& fd, std::string_view contents) {
    QCLI_TRY_STATUS(write_all_fd(fd.get(), contents));
    if (::fsync(fd.get()) != 0) {
        return os_failure(errno);
    }
    if (::close(fd.release()) != 0) {
        return os_failure(errno);
    }
    return ok();
}

// The kernel gives up on a path after as many links.
constexpr int kMaxLinks = 40;

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

std::unexpected<Error> not_regular(const std::string& path, const std::string& target,
                                   mode_t mode) {
    std::string shown = target == path ? path : path + " (a link to " + target + ")";
    return fail(shown + " is " + file_kind(mode) + ", not a regular file");
}

// The kernel's protected-symlinks rule for the link at `link`, whose own metadata is `info`.
Status refuse_planted_link(const std::filesystem::path& link, const struct stat& info) {
    std::filesystem::path folder = link.parent_path();
    struct stat folder_info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &folder_info) != 0) {
        return ok();  // nothing is followed through a folder that cannot be looked at
    }
    bool shared = (folder_info.st_mode & S_ISVTX) != 0 && (folder_info.st_mode & S_IWOTH) != 0;
    if (!shared || info.st_uid == folder_info.st_uid || info.st_uid == ::geteuid()) {
        return ok();
    }
    return fail("Refusing to follow " + link.string() + ": a link in the sticky, world-writable " +
                "folder " + (folder.empty() ? std::string(".") : folder.string()) +
                " that belongs to another user (uid " + std::to_string(info.st_uid) + ")");
}

// Opens the file's `path`, or `at` when given (a folder on it), with no link followed on the
// way: the kernel refuses any where it offers openat2, else the last name alone is opened
// without following. With O_PATH a link at the end is opened itself, for fstat to see.
int open_without_links(const std::string& at, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, at.c_str(), &how, sizeof how);
    // Kernels before 5.6 lack it, and some container filters forbid it.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(fd);
    }
    return ::open(at.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

std::unexpected<Error> link_appeared(const UserFile& file) {
    return fail("Refusing to follow a link on " + file.path + ": it appeared there after " +
                file.named + " was looked up");
}

// What an open or fstat of the file's path failed with, in the file's words.
std::unexpected<Error> open_failure(const UserFile& file, int code) {
    return code == ELOOP ? link_appeared(file) : os_failure(code);
}

// The folder `at` that holds the file. A link in its place is opened itself (O_DIRECTORY
// would only say "not a directory") to be told as what it is.
Result<UniqueFd> open_folder(const UserFile& file, const std::string& at) {
    UniqueFd found(open_without_links(at, O_PATH));
    struct stat info {};
    if (found.get() < 0 || ::fstat(found.get(), &info) != 0) {
        return open_failure(file, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        return link_appeared(file);
    }
    UniqueFd folder(::openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return os_failure(errno);
    }
    return folder;
}

// The metadata of what stands at the end of the file's path now, nothing when nothing does.
Result<std::optional<struct stat>> status_now(const UserFile& file, int folder,
                                              const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return os_failure(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        return link_appeared(file);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_regular(file.named, file.path, info.st_mode);
    }
    return info;
}

// Opens the file for reading; anything but a regular file is refused before a byte is read
// (and a pipe or a device is never waited on). Nothing when there is no file.
Result<std::optional<UniqueFd>> open_regular(const UserFile& file, struct stat& info) {
    UniqueFd fd(open_without_links(file.path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return open_failure(file, errno);
    }
    if (::fstat(fd.get(), &info) != 0) {
        return os_failure(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_regular(file.named, file.path, info.st_mode);
    }
    return std::optional<UniqueFd>(std::move(fd));
}

std::unexpected<Error> another_users_file(const std::string& path, uid_t owner) {
    return fail("Refusing to write " + path + ": it belongs to another user (uid " +
                std::to_string(owner) + "), and only root can write it and leave it theirs");
}

// Gives the file that the process has just made, `fd`, the owner and group of `original`, as
// far as this process may: root writing another user's file must not take it from them; a
// user keeps the group of their own file where they belong to it, and else the file goes on
// with their group (`sudo chown $USER` leaves the group root). Returns the permission bits
// the file is to have: `original`'s, less the group's where its group could not be kept, as
// `cp -p` does: the user's own group may be shared (`users`), and its members must not come
// to read what the old group could not.
Result<mode_t> keep_owner(int fd, const std::string& shown, const struct stat& original) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        return os_failure(errno);
    }
    bool root = ::geteuid() == 0;
    if (made.st_uid != original.st_uid && !root) {
        return another_users_file(shown, original.st_uid);
    }
    mode_t mode = original.st_mode & 07777;
    uid_t uid = made.st_uid == original.st_uid ? static_cast<uid_t>(-1) : original.st_uid;
    gid_t gid = made.st_gid == original.st_gid ? static_cast<gid_t>(-1) : original.st_gid;
    if ((uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1)) ||
        ::fchown(fd, uid, gid) == 0) {
        return mode;
    }
    if (errno == EPERM && !root) {
        return mode & ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    }
    return os_failure(errno);
}

// A name for a temporary file beside `name` that no one can guess.
std::string temporary_name(const std::string& name) {
    unsigned char random[8];
    std::string suffix;
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return {};
    }
    constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned char byte : random) {
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 15];
    }
    return "." + name + ".tmp-" + suffix;
}

// The rename cannot replace a file that is a mount point of its own, such as one that a
// container was started with (`docker run -v ~/.kube/config:...`).
bool is_mount_point_refusal(int code) {
    return code == EBUSY || code == EXDEV;
}

// Room for `size` bytes from the start of the file, allocated without changing its length
// (what lies past the end stays allocated until the file is cut). A full disk then fails here,
// before a byte has changed, and on a file system that writes in place the writes that follow
// fill blocks that are the file's already. Where the file system cannot allocate ahead, the
// write goes on all the same: its failure is mended by writing the old bytes back.
Status reserve(int fd, std::size_t size) {
    if (size == 0) {
        return ok();
    }
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
            return ok();
        }
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            return ok();
        }
        if (errno != EINTR) {
            return os_failure(errno);
        }
    }
}

// Cuts the file to `size`, which gives back the blocks allocated past its end: a reservation
// that failed part-way keeps what it took (ext4 does), and so would the room reserved for a
// longer text whose write failed. The file never grows here, and a failure is no worse than
// what it leaves: the blocks stay taken, as before the attempt.
void give_back_room(int fd, std::size_t size) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= size) {
        (void)::ftruncate(fd, static_cast<off_t>(size));
    }
}

// `contents` written over the file from its start, the file then cut to its length and
// flushed to the disk. Nothing is cut before the whole text stands: a failure part-way leaves
// the old bytes past what was written.
Status overwrite(int fd, std::string_view contents) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return os_failure(errno);
    }
    QCLI_TRY_STATUS(write_all_fd(fd, contents));
    if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0 || ::fsync(fd) != 0) {
        return os_failure(errno);
    }
    return ok();
}

// Whether what `fd` reads from where it stands to its end is `expected`; read a piece at a
// time, as the file may be large.
bool reads_as(int fd, std::string_view expected) {
    char piece[64 * 1024];
    std::size_t matched = 0;
    for (;;) {
        ssize_t got = ::read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 && matched == expected.size();
        }
        auto size = static_cast<std::size_t>(got);
        if (expected.substr(matched, size) != std::string_view(piece, size)) {
            return false;
        }
        matched += size;
    }
}

// Where the old contents of a file written in place are kept while it is written: the
// caller's backup where it holds those very bytes (it was made under the same lock, but
// someone who ignores the lock may have written the file since), else a copy of our own.
struct KeptContents {
    std::string path;
    std::optional<PrivateTempFile> copy;

    // Our copy goes when this ends, unless a signal cuts the write short while it is held, or
    // the file is damaged; the backup is the caller's and stays in any case.
    void hold(const std::string& what) {
        if (copy) {
            copy->leave_on_signal(what);
        }
    }
    void release() {
        if (copy) {
            copy->remove_on_signal();
        }
    }
    void keep() {
        if (copy) {
            copy->keep();
        }
    }
};

Result<KeptContents> keep_old_contents(std::string_view old,
                                       const std::optional<std::string>& backup,
                                       const std::string& name) {
    if (backup) {
        UniqueFd fd(::open(backup->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() >= 0 && reads_as(fd.get(), old)) {
            return KeptContents{*backup, std::nullopt};
        }
    }
    std::string folder = temporary_directory();
    auto made = [&]() -> Result<PrivateTempFile> {
        PrivateTempFile copy = QCLI_TRY(PrivateTempFile::create(folder, name));
        QCLI_TRY_STATUS(copy.write(old));
        return copy;
    }();
    if (!made) {
        return fail(
            fmt::format("a file that is a mount point of its own is written in place, "
                        "and no copy of its contents could be made in {} first: {}",
                        folder, made.error().message()));
    }
    std::string path = made->path();
    return KeptContents{std::move(path), std::move(*made)};
}

// Writes over the file that `checked` described, in place: the way left where the rename is
// refused. It must still be that file, a regular one. A write that fails after the first byte
// may have changed writes the old contents back; only where that fails too and the file no
// longer reads as it did is it damaged, its old contents then left in `failure.old_contents_at`.
Status write_in_place(const UserFile& file, int folder, const std::string& name,
                      const struct stat& checked, std::string_view contents,
                      const std::optional<std::string>& backup, ReplaceFailure& failure) {
    UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return open_failure(file, errno);
    }
    if (info.st_dev != checked.st_dev || info.st_ino != checked.st_ino) {
        return fail(file.path + " was replaced by another file during the update");
    }
    // Read here, where the lock holds: these are the bytes that a failure must put back.
    std::string old = QCLI_TRY(read_all_fd(fd.get()));
    KeptContents kept = QCLI_TRY(keep_old_contents(old, backup, name));
    if (Status reserved = reserve(fd.get(), contents.size()); !reserved) {
        give_back_room(fd.get(), old.size());
        return reserved;
    }
    kept.hold(file.named);
    Status written = overwrite(fd.get(), contents);
    if (written) {
        // Flushed already: nothing that close may say changes the file.
        kept.release();
        return ok();
    }
    Status restored = overwrite(fd.get(), old);
    if (!restored) {
        give_back_room(fd.get(), old.size());
        if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !reads_as(fd.get(), old)) {
            kept.keep();
            failure.damaged = true;
            failure.old_contents_at = kept.path;
            return fail(written.error().message() +
                        ", and its old contents could not be written back (" +
                        restored.error().message() + ")");
        }
    }
    kept.release();
    return written;
}

}  // namespace

std::string temporary_directory() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && *value != '\0' ? std::string(value) : std::string("/tmp");
}

Result<UserFile> find_user_file(const std::string& path) {
    // Walked a name at a time, as the kernel walks it: a link planted in a shared folder may
    // stand for a folder of the path as well as for the file at its end.
    std::filesystem::path walked = std::filesystem::path(path).root_path();
    std::deque<std::filesystem::path> rest;
    auto push_names = [&](const std::filesystem::path& names) {
        std::vector<std::filesystem::path> found;
        for (const auto& name : names.relative_path()) {
            if (!name.empty()) {
                found.push_back(name);
            }
        }
        rest.insert(rest.begin(), found.begin(), found.end());
    };
    push_names(path);
    // The end of the walk: only a regular file is a user file.
    auto found = [&](const struct stat& info) -> Result<UserFile> {
        if (!S_ISREG(info.st_mode)) {
            return not_regular(path, walked.string(), info.st_mode);
        }
        return UserFile{path, walked.string(), info};
    };
    int hops = 0;
    while (!rest.empty()) {
        std::filesystem::path name = std::move(rest.front());
        rest.pop_front();
        std::filesystem::path at = walked / name;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            for (const auto& left : rest) {
                at /= left;
            }
            return UserFile{path, at.string(), std::nullopt};
        }
        if (!S_ISLNK(info.st_mode)) {
            walked = std::move(at);
            if (rest.empty()) {
                return found(info);
            }
            continue;
        }
        if (++hops > kMaxLinks) {
            return fail(path + ": " + os_error_text(ELOOP));
        }
        QCLI_TRY_STATUS(refuse_planted_link(at, info));
        std::error_code error;
        std::filesystem::path link = std::filesystem::read_symlink(at, error);
        if (error) {
            return fail(at.string() + ": " + os_error_text(error.value()));
        }
        // What the link names is walked in its place, from the root when it is absolute and
        // else from the folder that holds the link.
        if (link.is_absolute()) {
            walked = link.root_path();
        }
        push_names(link);
    }
    // A path of no names, such as the root folder.
    struct stat info {};
    if (path.empty() || ::lstat(walked.c_str(), &info) != 0) {
        return UserFile{path, walked.string(), std::nullopt};
    }
    return found(info);
}

Status refuse_another_users_file(const UserFile& file) {
    if (file.status && file.status->st_uid != ::geteuid() && ::geteuid() != 0) {
        return another_users_file(file.named, file.status->st_uid);
    }
    return ok();
}

Result<std::optional<std::string>> read_user_file(const UserFile& file) {
    struct stat info {};
    std::optional<UniqueFd> fd = QCLI_TRY(open_regular(file, info));
    if (!fd) {
        return std::nullopt;
    }
    return read_all_fd(fd->get());
}

namespace {

// replace_user_file, which tells through `failure` how a write in place failed.
Status replace_file(const UserFile& file, std::string_view contents, mode_t new_file_mode,
                    const std::optional<std::string>& backup, ReplaceFailure& failure) {
    if (file.path.empty()) {
        return os_failure(ENOENT);
    }
    std::filesystem::path target = file.path;
    std::string name = target.filename().string();
    std::string directory = target.parent_path().string();
    // Everything below goes through this folder: nothing on the path is looked up twice.
    UniqueFd folder = QCLI_TRY(open_folder(file, directory.empty() ? "." : directory));
    std::optional<struct stat> current = QCLI_TRY(status_now(file, folder.get(), name));
    mode_t mode = current ? current->st_mode & 07777 : new_file_mode;
    // Made and registered as one step: once the signal path has run, nothing is made that
    // nobody would remove. The cleanup runs before the folder is closed.
    auto made_name = std::make_shared<std::string>();
    UniqueFd fd;
    int make_error = 0;
    int folder_fd = folder.get();
    int token = add_signal_cleanup_if(
        [&] {
            for (int attempt = 0; attempt < 100; ++attempt) {
                std::string candidate = temporary_name(name);
                if (candidate.empty()) {
                    make_error = errno;
                    return false;
                }
                fd = UniqueFd(::openat(folder_fd, candidate.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (fd.get() >= 0) {
                    *made_name = std::move(candidate);
                    return true;
                }
                if (errno != EEXIST) {
                    break;
                }
            }
            make_error = errno;
            return false;
        },
        [made_name, folder_fd] { ::unlinkat(folder_fd, made_name->c_str(), 0); });
    if (token == 0) {
        return os_failure(make_error);
    }
    auto written = [&]() -> Status {
        if (current) {
            mode = QCLI_TRY(keep_owner(fd.get(), file.named, *current));
        }
        if (::fchmod(fd.get(), mode) != 0) {
            return os_failure(errno);
        }
        QCLI_TRY_STATUS(write_sync_close(fd, contents));
        if (::renameat(folder_fd, made_name->c_str(), folder_fd, name.c_str()) == 0) {
            remove_signal_cleanup(token);
            return ok();
        }
        int code = errno;
        if (current && is_mount_point_refusal(code)) {
            // Gone first: on a small file system its room is what the write in place needs.
            finish_signal_cleanup(token);
            return write_in_place(file, folder_fd, name, *current, contents, backup, failure);
        }
        return os_failure(code);
    }();
    // The temporary file is gone unless it became the kubeconfig; a cleanup already removed
    // is not run again.
    finish_signal_cleanup(token);
    if (!written) {
        return written;
    }
    // The rename itself reaches the disk with the directory; a failure here changes nothing
    // about the file the user now has.
    ::fsync(folder_fd);
    return ok();
}

}  // namespace

ReplaceStatus replace_user_file(const UserFile& file, std::string_view contents,
                                mode_t new_file_mode, const std::optional<std::string>& backup) {
    ReplaceFailure failure;
    Status replaced = replace_file(file, contents, new_file_mode, backup, failure);
    if (!replaced) {
        failure.error = std::move(replaced).error();
        return std::unexpected(std::move(failure));
    }
    return {};
}

Result<std::string> copy_file_exclusively(const UserFile& source, const std::string& wanted) {
    struct stat info {};
    std::optional<UniqueFd> in = QCLI_TRY(open_regular(source, info));
    if (!in) {
        return os_failure(ENOENT);
    }
    std::string contents = QCLI_TRY(read_all_fd(in->get()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = attempt == 0 ? wanted : wanted + "." + std::to_string(attempt);
        UniqueFd out(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return os_failure(errno);
        }
        auto written = [&]() -> Status {
            mode_t mode = QCLI_TRY(keep_owner(out.get(), source.named, info));
            if (::fchmod(out.get(), mode) != 0) {
                return os_failure(errno);
            }
            return write_sync_close(out, contents);
        }();
        if (!written) {
            ::unlink(candidate.c_str());
            return std::unexpected(written.error());
        }
        return candidate;
    }
    return os_failure(EEXIST);
}

// What the signal path does with a private file: removes it, unless it is to be left behind,
// and then says so.
struct PrivateTempFile::SignalNote {
    std::atomic<bool> leave{false};
    std::string line;  // set before `leave`, read only once it is
};

Result<PrivateTempFile> PrivateTempFile::create(const std::string& parent,
                                                std::string_view file_name) {
    std::string pattern = (std::filesystem::path(parent) / "qcli-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Made and registered as one step: once the signal path has run, nothing is made that
    // nobody would remove. The names are known once the folder is made.
    auto made = std::make_shared<std::pair<std::string, std::string>>();
    auto note = std::make_shared<SignalNote>();
    int make_error = 0;
    int token = add_signal_cleanup_if(
        [&] {
            if (::mkdtemp(name.data()) == nullptr) {
                make_error = errno;
                return false;
            }
            made->first = name.data();
            made->second = (std::filesystem::path(made->first) / file_name).string();
            return true;
        },
        [made, note] {
            if (note->leave.load(std::memory_order_acquire)) {
                (void)write_all_fd(STDERR_FILENO, note->line);
                return;
            }
            ::unlink(made->second.c_str());
            ::rmdir(made->first.c_str());
        });
    if (token == 0) {
        return os_failure(make_error);
    }
    return PrivateTempFile(made->second, token, std::move(note));
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : file_(std::move(other.file_)),
      cleanup_token_(std::exchange(other.cleanup_token_, 0)),
      note_(std::move(other.note_)) {}

PrivateTempFile::~PrivateTempFile() {
    if (cleanup_token_ == 0) {
        return;
    }
    finish_signal_cleanup(cleanup_token_);
}

void PrivateTempFile::leave_on_signal(const std::string& what) {
    note_->line = fmt::format(
        "qcli: stopped while writing {}, which may be damaged; what it "
        "held is in {}\n",
        what, file_);
    note_->leave.store(true, std::memory_order_release);
}

void PrivateTempFile::remove_on_signal() {
    note_->leave.store(false, std::memory_order_release);
}

void PrivateTempFile::keep() {
    remove_signal_cleanup(std::exchange(cleanup_token_, 0));
}

Status PrivateTempFile::write(std::string_view contents) {
    UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return os_failure(errno);
    }
    return write_sync_close(fd, contents);
}

}  // namespace qcli
