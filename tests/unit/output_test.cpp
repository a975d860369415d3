#include "ui/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace qcli {
namespace {

std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// Pieces larger than the writer's buffer and pieces far smaller arrive whole and in order,
// after what was buffered before.
TEST(FdWriter, PiecesArriveInOrderAfterWhatWasBuffered) {
    char path[] = "/tmp/qcli_output_test_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    FdWriter writer(fd, false);
    ASSERT_TRUE(writer.write("head;"));
    std::string expected = "head;";
    int calls = 0;
    auto status = writer.write_flush_pieces([&](std::string& buffer) {
        std::string piece = calls % 2 == 0 ? std::string(100000, static_cast<char>('a' + calls))
                                           : std::to_string(calls) + ",";
        buffer += piece;
        expected += piece;
        return ++calls < 7;
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(calls, 7);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(fd), expected);
    ::close(fd);
}

TEST(FdWriter, AFailedWriteEndsThePieces) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    FdWriter writer(fds[1], false);
    int calls = 0;
    auto status = writer.write_flush_pieces([&](std::string& buffer) {
        buffer.append(70000, 'x');
        return ++calls < 100;
    });
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(fds[1]);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Broken pipe (os error 32)");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qcli
