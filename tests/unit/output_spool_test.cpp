#include "core/output_spool.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qcli {
namespace {

namespace fs = std::filesystem;

// A private folder for the spool's file, removed with what is left in it.
struct Folder {
    fs::path path;
    Folder() {
        std::string name = (fs::temp_directory_path() / "qcli-spool-test-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
    bool empty() const { return fs::is_empty(path); }
};

// The descriptors of this process open on a file under `folder`, with the file's status.
std::vector<struct stat> open_files_under(const fs::path& folder) {
    std::vector<struct stat> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder.string() + "/")) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0) {
                found.push_back(info);
            }
        }
    }
    return found;
}

std::string read_back(const OutputSpool& spool, std::size_t stream) {
    std::string text;
    auto read = spool.read(stream, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 16u);
        text.append(piece);
    });
    EXPECT_TRUE(read) << read.error().message();
    return text;
}

// 64 bytes in all, blocks of 16, two streams written at once: two finished blocks fit.
constexpr SpoolLimits kSmall{64, 16, 2};

// Streams written from threads of their own in pieces of every size come back whole and in
// order; what passes the bound waits in a file that has no name in the folder, is the user's
// alone, and is gone with the spool.
TEST(OutputSpool, KeepsEveryStreamWholeInABoundWithTheRestInAnUnnamedPrivateFile) {
    Folder folder;
    std::vector<std::string> expected(4);
    {
        OutputSpool spool(folder.path.string(), 4, kSmall);
        std::vector<std::thread> writers;
        for (std::size_t stream = 0; stream < 4; ++stream) {
            writers.emplace_back([&, stream] {
                for (std::size_t size = 0; size < 40; ++size) {
                    std::string piece(size, static_cast<char>('a' + (stream * 40 + size) % 26));
                    expected[stream] += piece;
                    ASSERT_TRUE(spool.append(stream, piece));
                }
                ASSERT_TRUE(spool.close(stream));
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        for (std::size_t stream = 0; stream < 4; ++stream) {
            EXPECT_EQ(read_back(spool, stream), expected[stream]) << stream;
        }
        EXPECT_TRUE(folder.empty());
        auto files = open_files_under(folder.path);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].st_mode & 07777, 0600u);
        EXPECT_EQ(files[0].st_nlink, 0u);
        // 4 x 780 bytes, of which at most 32 stayed in memory.
        EXPECT_GE(static_cast<std::size_t>(files[0].st_size), 4 * 780u - 32);
    }
    EXPECT_TRUE(open_files_under(folder.path).empty());
    EXPECT_TRUE(folder.empty());
}

TEST(OutputSpool, OutputThatFitsMakesNoFile) {
    Folder folder;
    OutputSpool spool(folder.path.string(), 3, kSmall);
    ASSERT_TRUE(spool.append(0, std::string(16, 'x')));  // a finished block, kept
    ASSERT_TRUE(spool.append(1, "ab"));
    ASSERT_TRUE(spool.append(1, "c"));
    ASSERT_TRUE(spool.close(0));
    ASSERT_TRUE(spool.close(1));
    ASSERT_TRUE(spool.close(2));
    EXPECT_EQ(read_back(spool, 0), std::string(16, 'x'));
    EXPECT_EQ(read_back(spool, 1), "abc");
    EXPECT_EQ(read_back(spool, 2), "");
    EXPECT_TRUE(open_files_under(folder.path).empty());
}

// A file that cannot be made fails the stream that needed it, naming the folder and the
// reason; what was kept before stays readable.
TEST(OutputSpool, AFileThatCannotBeMadeIsAnErrorNamingTheFolder) {
    Folder folder;
    const std::string missing = (folder.path / "gone").string();
    OutputSpool spool(missing, 2, kSmall);
    ASSERT_TRUE(spool.append(0, std::string(32, 'k')));
    ASSERT_TRUE(spool.close(0));
    auto failed = spool.append(1, std::string(16, 'x'));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to make a temporary file in " + missing +
                                            ": No such file or directory (os error 2)");
    // The same answer again, without a second attempt at the file.
    auto again = spool.append(1, std::string(16, 'y'));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), failed.error().message());
    EXPECT_EQ(read_back(spool, 0), std::string(32, 'k'));
}

// The stream that finds neither room nor a file still holds what it kept before: only the block
// that found no place, and what comes after it, is lost.
TEST(OutputSpool, AStreamThatFailsKeepsWhatItHeldBeforeTheFailure) {
    Folder folder;
    OutputSpool spool((folder.path / "gone").string(), 2, kSmall);
    ASSERT_TRUE(spool.append(0, std::string(16, 'a')));
    ASSERT_TRUE(spool.append(1, "b"));
    ASSERT_TRUE(spool.close(1));
    ASSERT_TRUE(spool.append(0, std::string(15, 'c')));
    ASSERT_FALSE(spool.append(0, "dd"));
    ASSERT_FALSE(spool.append(0, std::string(20, 'e')));
    ASSERT_TRUE(spool.close(0));
    EXPECT_EQ(read_back(spool, 0), std::string(16, 'a'));
    EXPECT_EQ(read_back(spool, 1), "b");
}

}  // namespace
}  // namespace qcli
