#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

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

// Opens a regular file for reading; anything else is refused before a byte is read (and a
// pipe or a device is never waited on).
Result<UniqueFd> open_regular(const std::string& path, struct stat& info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return os_failure(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_regular(path, path, info.st_mode);
    }
    return fd;
}

// Gives the file that the process has just made, `fd`, the owner and group of `original`:
// root writing another user's file must not take it from them.
Status keep_owner(int fd, const struct stat& original) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        return os_failure(errno);
    }
    uid_t uid = made.st_uid == original.st_uid ? static_cast<uid_t>(-1) : original.st_uid;
    gid_t gid = made.st_gid == original.st_gid ? static_cast<gid_t>(-1) : original.st_gid;
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
        ::fchown(fd, uid, gid) != 0) {
        return os_failure(errno);
    }
    return ok();
}

}  // namespace

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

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
        return UserFile{walked.string(), info};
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
            return UserFile{at.string(), std::nullopt};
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
        return UserFile{walked.string(), std::nullopt};
    }
    return found(info);
}

Result<std::string> read_file(const std::string& path) {
    struct stat info {};
    UniqueFd fd = QCLI_TRY(open_regular(path, info));
    return read_all_fd(fd.get());
}

Status replace_file_atomically(const std::string& path, std::string_view contents,
                               mode_t new_file_mode) {
    if (path.empty()) {
        return os_failure(ENOENT);
    }
    UserFile file = QCLI_TRY(find_user_file(path));
    std::filesystem::path target = file.path;
    mode_t mode = file.status ? file.status->st_mode & 07777 : new_file_mode;
    std::filesystem::path directory = target.parent_path();
    std::string pattern = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Made and registered as one step: once the signal path has run, nothing is made that
    // nobody would remove.
    auto made_name = std::make_shared<std::string>();
    UniqueFd fd;
    int make_error = 0;
    int token = add_signal_cleanup_if(
        [&] {
            fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
            if (fd.get() < 0) {
                make_error = errno;
                return false;
            }
            *made_name = name.data();
            return true;
        },
        [made_name] { ::unlink(made_name->c_str()); });
    if (token == 0) {
        return os_failure(make_error);
    }
    const std::string& temporary = *made_name;
    auto written = [&]() -> Status {
        if (file.status) {
            QCLI_TRY_STATUS(keep_owner(fd.get(), *file.status));
        }
        if (::fchmod(fd.get(), mode) != 0) {
            return os_failure(errno);
        }
        QCLI_TRY_STATUS(write_sync_close(fd, contents));
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            return os_failure(errno);
        }
        return ok();
    }();
    if (!written) {
        finish_signal_cleanup(token);
        return written;
    }
    remove_signal_cleanup(token);
    // The rename itself reaches the disk with the directory; a failure here changes nothing
    // about the file the user now has.
    UniqueFd dir(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return ok();
}

Result<std::string> copy_file_exclusively(const std::string& source, const std::string& wanted) {
    struct stat info {};
    UniqueFd in = QCLI_TRY(open_regular(source, info));
    std::string contents = QCLI_TRY(read_all_fd(in.get()));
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
            QCLI_TRY_STATUS(keep_owner(out.get(), info));
            if (::fchmod(out.get(), info.st_mode & 07777) != 0) {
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

Result<PrivateTempFile> PrivateTempFile::create(const std::string& parent,
                                                std::string_view file_name) {
    std::string pattern = (std::filesystem::path(parent) / "qcli-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Made and registered as one step: once the signal path has run, nothing is made that
    // nobody would remove. The names are known once the folder is made.
    auto made = std::make_shared<std::pair<std::string, std::string>>();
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
        [made] {
            ::unlink(made->second.c_str());
            ::rmdir(made->first.c_str());
        });
    if (token == 0) {
        return os_failure(make_error);
    }
    return PrivateTempFile(made->first, made->second, token);
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      file_(std::move(other.file_)),
      cleanup_token_(std::exchange(other.cleanup_token_, 0)) {}

PrivateTempFile::~PrivateTempFile() {
    if (cleanup_token_ == 0) {
        return;
    }
    finish_signal_cleanup(cleanup_token_);
}

Status PrivateTempFile::write(std::string_view contents) {
    UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return os_failure(errno);
    }
    return write_sync_close(fd, contents);
}

}  // namespace qcli
