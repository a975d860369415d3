// For tests of a write in place that runs out of room: a file on a small file system that is
// full, bind-mounted over another, in a mount namespace of a forked child's own (in_child).
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qcli {

// Set in a forked test body: fallocate then fails as on a file system that cannot allocate
// ahead, so that a write in place meets the full disk part-way. The C library's fallocate
// reaches the tests' wrapper first (files_test.cpp, linked with --wrap).
extern bool g_fallocate_unsupported;

// Likewise: every ftruncate fails with EIO, as on a disk that stops taking writes, so that a
// write in place and the write-back of the old contents both fail once the text is written.
extern bool g_ftruncate_fails;

// In a forked child: a 32 KiB tmpfs mounted at the folder `disk`, `host` made on it holding
// `text` after `hole` bytes never written, the rest of the room filled up but for `room`
// bytes, and `host` bind-mounted over the file `target` (where one is named). Why that failed,
// or nothing.
inline std::string mount_full_disk_file(const std::string& disk, const std::string& host,
                                        const std::string& target, std::string_view text,
                                        std::streamoff hole = 0, std::uintmax_t room = 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("qcli-test", disk.c_str(), "tmpfs", 0, "size=32k") != 0) {
        return std::strerror(errno);
    }
    {
        std::ofstream out(host);
        out.seekp(hole);
        out << text;
    }
    {
        std::ofstream filler(disk + "/filler");
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    if (room != 0) {
        std::error_code error;
        std::uintmax_t filled = std::filesystem::file_size(disk + "/filler", error);
        std::filesystem::resize_file(disk + "/filler", filled > room ? filled - room : 0, error);
    }
    if (!target.empty() && ::mount(host.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::strerror(errno);
    }
    return {};
}

}  // namespace qcli
