#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

// The file a path names once every symbolic link at its end is followed (a dangling link
// names the file it would point to).
std::filesystem::path final_target(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
            break;
        }
        std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error) {
            break;
        }
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

}  // namespace

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> read_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return os_failure(errno);
    }
    return read_all_fd(fd.get());
}

Status replace_file_atomically(const std::string& path, std::string_view contents,
                               mode_t new_file_mode) {
    if (path.empty()) {
        return os_failure(ENOENT);
    }
    std::filesystem::path target = final_target(path);
    mode_t mode = new_file_mode;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    }
    std::filesystem::path directory = target.parent_path();
    std::string pattern = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return os_failure(errno);
    }
    std::string temporary(name.data());
    int token = add_signal_cleanup([temporary] { ::unlink(temporary.c_str()); });
    auto written = [&]() -> Status {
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
        ::unlink(temporary.c_str());
    }
    remove_signal_cleanup(token);
    if (written) {
        // The rename itself reaches the disk with the directory; a failure here changes
        // nothing about the file the user now has.
        UniqueFd dir(::open(directory.empty() ? "." : directory.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) {
            ::fsync(dir.get());
        }
    }
    return written;
}

Result<std::string> copy_file_exclusively(const std::string& source, const std::string& wanted) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        return os_failure(errno);
    }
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
    if (::mkdtemp(name.data()) == nullptr) {
        return os_failure(errno);
    }
    std::string directory(name.data());
    std::string file = (std::filesystem::path(directory) / file_name).string();
    int token = add_signal_cleanup([directory, file] {
        ::unlink(file.c_str());
        ::rmdir(directory.c_str());
    });
    return PrivateTempFile(std::move(directory), std::move(file), token);
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      file_(std::move(other.file_)),
      cleanup_token_(std::exchange(other.cleanup_token_, 0)) {}

PrivateTempFile::~PrivateTempFile() {
    if (cleanup_token_ == 0) {
        return;
    }
    ::unlink(file_.c_str());
    ::rmdir(directory_.c_str());
    remove_signal_cleanup(cleanup_token_);
}

Status PrivateTempFile::write(std::string_view contents) {
    UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return os_failure(errno);
    }
    return write_sync_close(fd, contents);
}

}  // namespace qcli
