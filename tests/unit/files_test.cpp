#include "core/files.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_cleanup.hpp"
#include "full_disk.hpp"
#include "in_child.hpp"

namespace qcli {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qcli-files-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static void put(const std::string& path, const std::string& text, mode_t mode) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    // The file's contents; what the code under test reads with read_user_file.
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static ReplaceStatus replace(const std::string& path, std::string_view text) {
        auto file = find_user_file(path);
        if (!file) {
            return std::unexpected(ReplaceFailure{file.error(), false, {}});
        }
        return replace_user_file(*file, text, 0600);
    }
    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // In a forked child: `host` bind-mounted over `target` in a mount namespace of the child's
    // own; where that cannot be, the child reports why it skips and ends.
    static void bind_mount_in_child(const std::string& host, const std::string& target) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(host.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            report(std::string("skip: ") + std::strerror(errno));
            ::_exit(0);
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir_;
};

TEST_F(FilesTest, ReplaceKeepsModeAndLinkAndLeavesNothingElse) {
    struct Case {
        const char* what;
        bool existing;
        mode_t mode;
        bool through_link;
        mode_t expected;
    } cases[] = {
        {"new file", false, 0, false, 0600},
        {"existing file", true, 0640, false, 0640},
        {"through a link", true, 0604, true, 0604},
        {"through a dangling link", false, 0, true, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::string target = path("target");
        if (c.existing) {
            put(target, "old", c.mode);
        }
        std::string written = target;
        if (c.through_link) {
            written = path("link");
            fs::create_symlink("target", written);
        }
        ASSERT_TRUE(replace(written, "new text"));
        EXPECT_EQ(contents(target), "new text");
        EXPECT_EQ(mode_of(target), c.expected);
        if (c.through_link) {
            EXPECT_TRUE(fs::is_symlink(written));
            EXPECT_EQ(names(), (std::vector<std::string>{"link", "target"}));
        } else {
            EXPECT_EQ(names(), (std::vector<std::string>{"target"}));
        }
    }
}

TEST_F(FilesTest, FailedReplaceLeavesTheOldFile) {
    EXPECT_FALSE(replace("", "x"));
    EXPECT_FALSE(replace(path("missing/dir/file"), "x"));
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    put(path("config"), "old", 0600);
    ::chmod(dir_.c_str(), 0500);
    auto replaced = replace(path("config"), "new");
    ::chmod(dir_.c_str(), 0700);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().error.message(), "Permission denied (os error 13)");
    EXPECT_EQ(contents(path("config")), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"config"}));
}

TEST_F(FilesTest, ExclusiveCopyNeverOverwrites) {
    put(path("config"), "current", 0640);
    put(path("copy"), "first", 0600);
    put(path("copy.1"), "second", 0600);
    UserFile config = *find_user_file(path("config"));
    auto copied = copy_file_exclusively(config, path("copy"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, path("copy.2"));
    EXPECT_EQ(contents(*copied), "current");
    EXPECT_EQ(mode_of(*copied), 0640u);
    EXPECT_EQ(contents(path("copy")), "first");
    EXPECT_EQ(contents(path("copy.1")), "second");

    EXPECT_EQ(*copy_file_exclusively(config, path("other")), path("other"));
    EXPECT_FALSE(copy_file_exclusively(*find_user_file(path("absent")), path("x")));
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(FilesTest, PrivateTempFileIsPrivateAndGoesAway) {
    std::string file;
    std::string folder;
    {
        auto temporary = PrivateTempFile::create(dir_.string(), "merge.yaml");
        ASSERT_TRUE(temporary);
        file = temporary->path();
        folder = fs::path(file).parent_path().string();
        EXPECT_EQ(fs::path(file).filename(), "merge.yaml");
        EXPECT_EQ(mode_of(folder), 0700u);
        ASSERT_TRUE(temporary->write("secret"));
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(contents(file), "secret");
        // Written once: a second file of that name is never opened over the first.
        EXPECT_FALSE(temporary->write("again"));
    }
    EXPECT_FALSE(fs::exists(folder));

    // The signal path removes it as well, before the object ends, unless it holds what a
    // write that the signal cut short was replacing: then it is left, and said where.
    enum class Hold { Never, During, After };
    for (Hold hold : {Hold::Never, Hold::During, Hold::After}) {
        auto run = in_child([&] {
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
            auto temporary = PrivateTempFile::create(dir_.string(), "config");
            if (!temporary || !temporary->write("old")) {
                ::_exit(1);
            }
            if (hold != Hold::Never) {
                temporary->leave_on_signal("/home/u/.kube/config");
            }
            if (hold == Hold::After) {
                temporary->remove_on_signal();
            }
            run_signal_cleanups();
            std::string kept = contents(temporary->path());
            report(kept.empty() ? "removed" : kept + " in " + temporary->path());
            ::_exit(0);
        });
        if (hold == Hold::During) {
            std::string copy = run.out.substr(run.out.rfind(' ') + 1);
            EXPECT_EQ(run.out,
                      "qcli: stopped while writing /home/u/.kube/config, which may be "
                      "damaged; what it held is in " +
                          copy + "\nold in " + copy);
            fs::remove_all(fs::path(copy).parent_path());
        } else {
            EXPECT_EQ(run.out, "removed");
        }
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
    EXPECT_FALSE(PrivateTempFile::create(path("absent"), "x"));
}

// Whenever the signal path comes, what a thread was making is either not made yet or made and
// removed: a temporary folder or file is made and registered for removal as one step. Each
// run lets a thread make and remove them in a loop, runs the signal path at a moment of its
// own, waits until the thread waits for the registry, and counts what was left.
TEST_F(FilesTest, TheSignalPathLeavesNoTemporaryFileOfAThreadBehind) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> make_and_remove;
    } cases[] = {
        {"private temporary file",
         [](const std::string& folder) { (void)PrivateTempFile::create(folder, "x"); }},
        {"replacement",
         [](const std::string& folder) { (void)replace(folder + "/config", "new"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int runs_with_leftovers = 0;
        for (int run_index = 0; run_index < 50; ++run_index) {
            std::string folder = path("run");
            fs::remove_all(folder);
            fs::create_directory(folder);
            auto run = in_child([&] {
                std::atomic<pid_t> tid{0};
                std::thread maker([&] {
                    tid = static_cast<pid_t>(::gettid());
                    for (;;) {
                        c.make_and_remove(folder);
                    }
                });
                maker.detach();
                while (tid == 0) {
                    std::this_thread::yield();
                }
                // Somewhere in the thread's loop, a different place each run.
                auto until = std::chrono::steady_clock::now() +
                             std::chrono::microseconds(50 + 37 * run_index);
                while (std::chrono::steady_clock::now() < until) {
                }
                run_signal_cleanups();
                while (!waits_on_a_lock(tid)) {
                    std::this_thread::yield();
                }
                std::size_t left = 0;
                for (const auto& entry : fs::directory_iterator(folder)) {
                    left += entry.path().filename() != "config";
                }
                report(std::to_string(left));
                ::_exit(0);
            });
            runs_with_leftovers += run.out != "0";
        }
        EXPECT_EQ(runs_with_leftovers, 0);
    }
}

// Only a regular file is read, copied or replaced: a device, a pipe, a socket or a folder at
// the path (or at the end of its links) is refused as it is, and a pipe is never waited on.
TEST_F(FilesTest, AnythingButARegularFileIsLeftAsItIs) {
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;
        const char* kind;
    } cases[] = {
        {"device",
         [](const std::string& at) {
             return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         "a character device"},
        {"named pipe", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
         "a named pipe"},
        {"folder", [](const std::string& at) { return ::mkdir(at.c_str(), 0700) == 0; },
         "a directory"},
        {"socket",
         [](const std::string& at) {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             at.copy(address.sun_path, sizeof address.sun_path - 1);
             bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         "a socket"},
    };
    for (const auto& c : cases) {
        for (bool through_link : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (through_link ? " through a link" : ""));
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            std::string node = path("node");
            if (!c.make(node)) {
                // Only root makes devices; everything else must be made.
                EXPECT_NE(::geteuid(), 0u) << "cannot make the " << c.what;
                continue;
            }
            std::string named = node;
            std::string expected = node + " is " + c.kind + ", not a regular file";
            if (through_link) {
                named = path("config");
                fs::create_symlink("node", named);
                expected =
                    named + " (a link to " + node + ") is " + c.kind + ", not a regular file";
            }
            auto found = find_user_file(named);
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().message(), expected);
            // Come there after the path was looked up, when nothing stood there yet: each use
            // looks again at what it finds.
            UserFile before{named, node, std::nullopt};
            EXPECT_FALSE(read_user_file(before));
            EXPECT_FALSE(copy_file_exclusively(before, path("copy")));
            auto replaced = replace_user_file(before, "new text", 0600);
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().error.message(), expected);
            struct stat after {};
            ASSERT_EQ(::lstat(node.c_str(), &after), 0);
            EXPECT_FALSE(S_ISREG(after.st_mode));
            std::vector<std::string> left = {"node"};
            if (through_link) {
                left.insert(left.begin(), "config");
            }
            EXPECT_EQ(names(), left);
        }
    }

    // Links that lead round in a circle name no file either.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::create_symlink("b", path("a"));
    fs::create_symlink("a", path("b"));
    auto found = find_user_file(path("a"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              path("a") + ": Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

// Root writing another user's file leaves it theirs, and so is the copy made of it.
TEST_F(FilesTest, ReplaceAndCopyKeepTheOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    constexpr uid_t kUser = 12345;
    constexpr gid_t kGroup = 23456;
    put(path("config"), "old", 0640);
    ASSERT_EQ(::chown(path("config").c_str(), kUser, kGroup), 0);
    ASSERT_TRUE(replace(path("config"), "new"));
    auto copied = copy_file_exclusively(*find_user_file(path("config")), path("copy"));
    ASSERT_TRUE(copied);
    for (const std::string& file : {path("config"), *copied}) {
        SCOPED_TRACE(file);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_gid, kGroup);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(contents(file), "new");
    }
}

// A link in a sticky, world-writable folder is followed only when it belongs to that folder's
// owner or to us, as the kernel's protected-symlinks rule has it, whatever the system says:
// the link at the end of the path, and a link that stands for a folder on the way.
TEST_F(FilesTest, ALinkPlantedInASharedFolderIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a link to another user";
    }
    constexpr uid_t kOther = 12345;
    constexpr uid_t kOwner = 23456;
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool refused;
    } cases[] = {
        {"another user's link", 01777, 0, kOther, true},
        {"another user's link, folder of a third", 01777, kOwner, kOther, true},
        {"our own link", 01777, kOwner, 0, false},
        {"the folder owner's link", 01777, kOther, kOther, false},
        {"not sticky", 0777, 0, kOther, false},
        {"not world-writable", 01775, 0, kOther, false},
    };
    for (const auto& c : cases) {
        for (bool to_folder : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (to_folder ? ", to a folder" : ""));
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
            put(path("folder/config"), "mine", 0600);
            std::string shared = path("shared");
            ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
            ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, 0), 0);
            // shared/config -> folder/config, or shared/kube -> folder named as shared/kube/config
            std::string link = shared + (to_folder ? "/kube" : "/config");
            fs::create_symlink(path(to_folder ? "folder" : "folder/config"), link);
            ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);
            std::string named = to_folder ? link + "/config" : link;

            auto found = find_user_file(named);
            if (c.refused) {
                ASSERT_FALSE(found);
                EXPECT_EQ(found.error().message(),
                          "Refusing to follow " + link +
                              ": a link in the sticky, world-writable folder " + shared +
                              " that belongs to another user (uid " + std::to_string(c.link_owner) +
                              ")");
                EXPECT_EQ(contents(path("folder/config")), "mine");
            } else {
                ASSERT_TRUE(found) << found.error().message();
                EXPECT_EQ(found->path, path("folder/config"));
                EXPECT_TRUE(replace_user_file(*found, "planted", 0600));
                EXPECT_EQ(contents(path("folder/config")), "planted");
            }
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

// The path was looked up without a link on it; a link that stands there when the file is
// used, at its end or for a folder on the way, is refused and never followed.
TEST_F(FilesTest, ALinkThatAppearsAfterTheLookupIsNotFollowed) {
    struct Case {
        const char* what;
        const char* named;  // looked up, then a link is put in place of `replaced`
        const char* replaced;
        const char* link_target;
    } cases[] = {
        {"where there was no file", "kube/config", nullptr, "../elsewhere/config"},
        {"over the file", "kube/config", "kube/config", "../elsewhere/config"},
        {"for a folder on the way", "kube/config", "kube", "elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        fs::create_directory(path("kube"));
        fs::create_directory(path("elsewhere"));
        put(path("elsewhere/config"), "theirs", 0600);
        if (c.replaced != nullptr) {
            put(path("kube/config"), "mine", 0600);
        }
        auto found = find_user_file(path(c.named));
        ASSERT_TRUE(found) << found.error().message();
        std::string link = path(c.replaced != nullptr ? c.replaced : c.named);
        if (c.replaced != nullptr) {
            fs::rename(link, path("moved"));
        }
        fs::create_symlink(c.link_target, link);

        std::string refusal = "Refusing to follow a link on " + path(c.named) +
                              ": it appeared there after " + path(c.named) + " was looked up";
        auto read = read_user_file(*found);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), refusal);
        auto copied = copy_file_exclusively(*found, path("copy"));
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().message(), refusal);
        auto replaced = replace_user_file(*found, "new", 0600);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().error.message(), refusal);
        EXPECT_EQ(contents(path("elsewhere/config")), "theirs");
        EXPECT_EQ(fs::read_symlink(link), c.link_target);
        EXPECT_FALSE(fs::exists(path("copy")));
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();
        }
    }
}

// A file that is a mount point of its own (a bind mount, as containers get a kubeconfig
// from the host) cannot be renamed over: it is written in place, keeping its inode, mode
// and owner, and no temporary file stays. Made in a mount namespace of a child's own.
TEST_F(FilesTest, ABindMountedFileIsWrittenInPlace) {
    put(path("host-config"), "old", 0640);
    put(path("config"), "", 0600);
    struct stat before {};
    ASSERT_EQ(::stat(path("host-config").c_str(), &before), 0);
    auto run = in_child([&] {
        bind_mount_in_child(path("host-config"), path("config"));
        auto replaced = replace(path("config"), "new text");
        report(replaced ? "written" : replaced.error().error.message());
        ::_exit(0);
    });
    if (run.out.starts_with("skip")) {
        GTEST_SKIP() << "no private mount namespace here (" << run.out << ")";
    }
    EXPECT_EQ(run.out, "written");
    struct stat after {};
    ASSERT_EQ(::stat(path("host-config").c_str(), &after), 0);
    EXPECT_EQ(contents(path("host-config")), "new text");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(path("config")), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"config", "host-config"}));
}

}  // namespace

bool g_fallocate_unsupported = false;
bool g_ftruncate_fails = false;

}  // namespace qcli

extern "C" {
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    if (qcli::g_fallocate_unsupported) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_fallocate(fd, mode, offset, length);
}
int __real_ftruncate(int fd, off_t length);
int __wrap_ftruncate(int fd, off_t length) {
    if (qcli::g_ftruncate_fails) {
        errno = EIO;
        return -1;
    }
    return __real_ftruncate(fd, length);
}
}

namespace qcli {
namespace {

// A bind-mounted file written in place is never left cut short, and its old contents are in a
// second file before its first byte changes. It lies on a small tmpfs of the child's own,
// filled up: a longer text fails before a byte has changed, and a shorter one still fits.
// Where no room can be made ahead, the write fails part-way and the old bytes are written back;
// where they do not fit either (a file with a hole) the file still reads as it did, and is not
// called damaged. Only a file that no longer reads as it did (a disk that stops taking writes)
// is, and the message names the file that holds its old contents: the backup where it holds
// them, else a private copy, which stays. A copy that is not needed is removed.
TEST_F(FilesTest, AWriteInPlaceThatFailsLeavesTheOldContentsSomewhere) {
    const std::string small_text(1000, 'o');
    const std::string large_text(13000, 'O');
    const std::string new_large(13000, 'n');
    const std::string new_small(100, 'n');
    const std::string enospc = "No space left on device (os error 28)";
    const std::string eio = "Input/output error (os error 5)";
    constexpr std::uintmax_t kRoom = 16 * 1024;
    enum class Backup { None, Whole, Stale };
    struct Case {
        const char* what;
        const std::string& old_text;
        off_t hole;  // bytes of the file before `old_text` that were never written
        const std::string& new_text;
        bool fallocate_works;
        bool ftruncate_fails;
        std::uintmax_t room;  // left on the disk
        Backup backup;
        std::string outcome;
        const char* kept;  // which file holds the old contents of a damaged file
    } cases[] = {
        {"a longer text", small_text, 0, new_large, true, false, 0, Backup::None, "left: " + enospc,
         ""},
        {"a shorter text", large_text, 0, new_small, true, false, 0, Backup::None, "written", ""},
        {"no room made ahead", small_text, 0, new_large, false, false, 0, Backup::None,
         "left: " + enospc, ""},
        {"no room made ahead, a hole", small_text, 4096, new_small, false, false, 0, Backup::None,
         "left: " + enospc, ""},
        {"a disk that stops taking writes", small_text, 0, new_large, true, true, kRoom,
         Backup::None,
         "damaged: " + eio + ", and its old contents could not be written back (" + eio + ")",
         "copy"},
        {"the same, with a backup", small_text, 0, new_large, true, true, kRoom, Backup::Whole,
         "damaged: " + eio + ", and its old contents could not be written back (" + eio + ")",
         "backup"},
        {"the same, with a backup of other contents", small_text, 0, new_large, true, true, kRoom,
         Backup::Stale,
         "damaged: " + eio + ", and its old contents could not be written back (" + eio + ")",
         "copy"},
        {"a backup, a shorter text", large_text, 0, new_small, true, false, 0, Backup::Whole,
         "written", ""},
    };
    fs::create_directory(path("fs"));
    fs::create_directory(path("tmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(path("config"), "", 0600);
        std::optional<std::string> backup;
        if (c.backup != Backup::None) {
            backup = path("tmp/backup");
            put(*backup, std::string(c.hole, '\0') + (c.backup == Backup::Whole ? c.old_text : "x"),
                0600);
        }
        auto run = in_child([&] {
            std::string host = path("fs/host-config");
            std::string mounted =
                mount_full_disk_file(path("fs"), host, path("config"), c.old_text, c.hole, c.room);
            if (!mounted.empty()) {
                report("skip: " + mounted);
                ::_exit(0);
            }
            ::setenv("TMPDIR", path("tmp").c_str(), 1);
            std::string old_contents = contents(host);
            g_fallocate_unsupported = !c.fallocate_works;
            g_ftruncate_fails = c.ftruncate_fails;
            auto replaced =
                replace_user_file(*find_user_file(path("config")), c.new_text, 0600, backup);
            g_ftruncate_fails = false;
            std::string now = contents(host);
            std::string state = now == old_contents ? "old" : now == c.new_text ? "new" : "other";
            if (replaced) {
                report("written\n" + state);
            } else if (!replaced.error().damaged) {
                report("left: " + replaced.error().error.message() + "\n" + state);
            } else {
                const std::string& at = replaced.error().old_contents_at;
                report("damaged: " + replaced.error().error.message() + "\n" +
                       (at == backup                        ? "backup"
                        : at.starts_with(path("tmp/qcli-")) ? "copy"
                                                            : at) +
                       (contents(at) == old_contents ? " holds the old contents" : " differs"));
            }
            ::_exit(0);
        });
        if (run.out.starts_with("skip")) {
            GTEST_SKIP() << "no private mount namespace or tmpfs here (" << run.out << ")";
        }
        std::string outcome = run.out.substr(0, run.out.rfind('\n'));
        std::string rest = run.out.substr(run.out.rfind('\n') + 1);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome.starts_with("damaged")) {
            EXPECT_EQ(rest, std::string(c.kept) + " holds the old contents");
        } else {
            // The others hold one text whole.
            EXPECT_EQ(rest, outcome == "written" ? "new" : "old");
        }
        EXPECT_EQ(names(), (std::vector<std::string>{"config", "fs", "tmp"}));
        // A private copy stays only with a damaged file; the caller's backup always does.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(path("tmp"))) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left.size(), std::size_t{c.backup != Backup::None} +
                                   std::size_t{std::string(c.kept) == "copy"});
        fs::remove_all(path("tmp"));
        fs::create_directory(path("tmp"));
    }
}

// Where no copy of the old contents can be made, nothing is written in place.
TEST_F(FilesTest, AWriteInPlaceWithoutACopyOfTheOldContentsIsNotBegun) {
    put(path("host-config"), "old", 0600);
    put(path("config"), "", 0600);
    auto run = in_child([&] {
        bind_mount_in_child(path("host-config"), path("config"));
        ::setenv("TMPDIR", path("missing").c_str(), 1);
        auto replaced = replace(path("config"), "new text");
        report(replaced ? "written" : replaced.error().error.message());
        ::_exit(0);
    });
    if (run.out.starts_with("skip")) {
        GTEST_SKIP() << "no private mount namespace here (" << run.out << ")";
    }
    EXPECT_EQ(run.out,
              "a file that is a mount point of its own is written in place, and no copy "
              "of its contents could be made in " +
                  path("missing") + " first: No such file or directory (os error 2)");
    EXPECT_EQ(contents(path("host-config")), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"config", "host-config"}));
}

// The temporary file that the refused rename leaves is removed before the write in place: on a
// small file system its room is what that write needs. Here the file system has room for the
// new text once, not twice.
TEST_F(FilesTest, TheRefusedRenamesTemporaryFileMakesRoomForTheWriteInPlace) {
    const std::string new_text(12000, 'n');
    fs::create_directory(path("fs"));
    auto run = in_child([&] {
        std::string disk = path("fs");
        // The folder of the file named is on the small file system, as the host's file is.
        std::string mounted = mount_full_disk_file(disk, disk + "/host", "", "old", 0, 16 * 1024);
        if (!mounted.empty()) {
            report("skip: " + mounted);
            ::_exit(0);
        }
        std::ofstream(disk + "/config").close();
        if (::mount((disk + "/host").c_str(), (disk + "/config").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            report(std::string("skip: ") + std::strerror(errno));
            ::_exit(0);
        }
        ::setenv("TMPDIR", path("").c_str(), 1);
        auto replaced = replace(disk + "/config", new_text);
        report(replaced ? (contents(disk + "/host") == new_text ? "written" : "other")
                        : replaced.error().error.message());
        ::_exit(0);
    });
    if (run.out.starts_with("skip")) {
        GTEST_SKIP() << "no private mount namespace or tmpfs here (" << run.out << ")";
    }
    EXPECT_EQ(run.out, "written");
    EXPECT_EQ(names(), (std::vector<std::string>{"fs"}));
}

// Only root gives a file to another user or to a group it is not in. A user who is not root
// keeps the group of their own file where they are in it, and else the file (and its copy)
// goes on with their own group and without the group's permission bits, as `cp -p` leaves
// it: the user's group may be shared. Another user's file is refused.
TEST_F(FilesTest, AUserWhoIsNotRootKeepsTheGroupWhereTheyMay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "becoming another user needs root";
    }
    constexpr uid_t kUser = 4242;
    constexpr gid_t kUserGroup = 4242;
    constexpr gid_t kTheirGroup = 4243;  // a supplementary group of the user
    constexpr uid_t kOther = 4343;
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        gid_t kept_group;  // 0: refused
        mode_t kept_mode;
    } cases[] = {
        {"own file, group root", kUser, 0, 0640, kUserGroup, 0600},
        {"own file, group root, others may read", kUser, 0, 02664, kUserGroup, 0604},
        {"own file, a group of theirs", kUser, kTheirGroup, 0640, kTheirGroup, 0640},
        {"own file, own group", kUser, kUserGroup, 0660, kUserGroup, 0660},
        {"another user's file", kOther, kUserGroup, 0640, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ASSERT_EQ(::chown(dir_.c_str(), kUser, kUserGroup), 0);
        put(path("config"), "old", 0600);
        ASSERT_EQ(::chown(path("config").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path("config").c_str(), c.mode), 0);
        auto run = in_child([&] {
            gid_t groups[] = {kTheirGroup};
            if (::setgroups(1, groups) != 0 ||
                ::setresgid(kUserGroup, kUserGroup, kUserGroup) != 0 ||
                ::setresuid(kUser, kUser, kUser) != 0) {
                report("cannot become the user");
                ::_exit(0);
            }
            UserFile found = *find_user_file(path("config"));
            auto refused = refuse_another_users_file(found);
            auto copied = copy_file_exclusively(found, path("copy"));
            auto replaced = replace_user_file(found, "new", 0600);
            report((refused ? "-" : refused.error().message()) + "\n" +
                   (copied ? "-" : copied.error().message()) + "\n" +
                   (replaced ? "-" : replaced.error().error.message()));
            ::_exit(0);
        });
        if (c.kept_group == 0) {
            std::string refusal = "Refusing to write " + path("config") +
                                  ": it belongs to another user (uid 4343), and only root can "
                                  "write it and leave it theirs";
            EXPECT_EQ(run.out, refusal + "\n" + refusal + "\n" + refusal);
            EXPECT_EQ(contents(path("config")), "old");
            EXPECT_EQ(names(), std::vector<std::string>{"config"});
            continue;
        }
        EXPECT_EQ(run.out, "-\n-\n-");
        for (const char* name : {"config", "copy"}) {
            SCOPED_TRACE(name);
            struct stat info {};
            ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kUser);
            EXPECT_EQ(info.st_gid, c.kept_group);
            EXPECT_EQ(info.st_mode & 07777, c.kept_mode);
        }
        EXPECT_EQ(contents(path("config")), "new");
        EXPECT_EQ(contents(path("copy")), "old");
        EXPECT_EQ(names(), (std::vector<std::string>{"config", "copy"}));
    }
}

}  // namespace
}  // namespace qcli
