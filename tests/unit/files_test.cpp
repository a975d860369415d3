#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/signal_cleanup.hpp"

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
    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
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
        ASSERT_TRUE(replace_file_atomically(written, "new text", 0600));
        EXPECT_EQ(*read_file(target), "new text");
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
    EXPECT_FALSE(replace_file_atomically("", "x", 0600));
    EXPECT_FALSE(replace_file_atomically(path("missing/dir/file"), "x", 0600));
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    put(path("config"), "old", 0600);
    ::chmod(dir_.c_str(), 0500);
    auto replaced = replace_file_atomically(path("config"), "new", 0600);
    ::chmod(dir_.c_str(), 0700);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "Permission denied (os error 13)");
    EXPECT_EQ(*read_file(path("config")), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"config"}));
}

TEST_F(FilesTest, ExclusiveCopyNeverOverwrites) {
    put(path("config"), "current", 0640);
    put(path("copy"), "first", 0600);
    put(path("copy.1"), "second", 0600);
    auto copied = copy_file_exclusively(path("config"), path("copy"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, path("copy.2"));
    EXPECT_EQ(*read_file(*copied), "current");
    EXPECT_EQ(mode_of(*copied), 0640u);
    EXPECT_EQ(*read_file(path("copy")), "first");
    EXPECT_EQ(*read_file(path("copy.1")), "second");

    EXPECT_EQ(*copy_file_exclusively(path("config"), path("other")), path("other"));
    EXPECT_FALSE(copy_file_exclusively(path("absent"), path("x")));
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
        EXPECT_EQ(*read_file(file), "secret");
        // Written once: a second file of that name is never opened over the first.
        EXPECT_FALSE(temporary->write("again"));
    }
    EXPECT_FALSE(fs::exists(folder));

    // The signal path removes it as well, before the object ends.
    auto temporary = PrivateTempFile::create(dir_.string(), "merge.yaml");
    ASSERT_TRUE(temporary && temporary->write("secret"));
    run_signal_cleanups();
    EXPECT_FALSE(fs::exists(fs::path(temporary->path()).parent_path()));
    EXPECT_FALSE(PrivateTempFile::create(path("absent"), "x"));
}

}  // namespace
}  // namespace qcli
