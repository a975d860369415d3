/*
 * Checks that write_without_blocking never stalls and puts none of its text into a full pipe or
 * socket. It also checks that FdWriter writes its buffered text first, then each piece its
 * callback adds, in order, and stops at the first failed write. The helpers build writer and
 * reader pairs, fill a writer until it refuses more, and drain a nonblocking reader.
 */
#include "ui/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace qcli {
namespace {

// A descriptor to write to and one to read back what arrived.
struct Target {
    int write_fd = -1;
    int read_fd = -1;
};

// Writes until the descriptor takes no more.
void fill(int fd, bool socket) {
    std::string block(4096, 'f');
    for (;;) {
        // Ends at the first refused write. The pipe writer is still nonblocking when this runs and
        // send is told not to wait, so a full buffer returns -1 rather than blocking.
        ssize_t n = socket ? ::send(fd, block.data(), block.size(), MSG_DONTWAIT)
                           : ::write(fd, block.data(), block.size());
        if (n <= 0) {
            return;
        }
    }
}

std::string drain(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Every reader here is nonblocking or a regular file. An empty pipe or socket returns -1
        // at once, and a file returns 0 at its end, even though the write end stays open.
        if (n <= 0) {
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

Target pipe_target(bool full) {
    int fds[2];
    // pipe2 sets both ends nonblocking, so fill can stop at a full pipe and drain can stop on an
    // empty one.
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    if (full) {
        fill(fds[1], false);
    }
    // The writer sees a blocking descriptor, as standard output is.
    ::fcntl(fds[1], F_SETFL, 0);
    return {fds[1], fds[0]};
}

Target socket_target(bool full) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (full) {
        fill(fds[1], true);
    }
    return {fds[1], fds[0]};
}

TEST(WriteWithoutBlocking, WritesWhatFitsAndDropsTheRest) {
    struct Case {
        const char* name;
        std::function<Target()> make;
        bool full;
    };
    const Case cases[] = {
        {"a pipe with room", [] { return pipe_target(false); }, false},
        {"a full pipe", [] { return pipe_target(true); }, true},
        {"a socket with room", [] { return socket_target(false); }, false},
        {"a full socket", [] { return socket_target(true); }, true},
        {"a regular file",
         [] {
             char path[] = "/tmp/qcli-output-XXXXXX";
             // After the unlink the file is reached only through its descriptor. Reopening it
             // through /proc gives a reader with its own offset at 0, so drain reads from the
             // start.
             int fd = ::mkstemp(path);
             ::unlink(path);
             return Target{fd, ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                      O_RDONLY | O_NONBLOCK)};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target t = c.make();
        // Blocking here would be the fault; the alarm turns it into a failed run.
        ::alarm(10);
        write_without_blocking(t.write_fd, {"\x1b[?25h", "\x1b[0m"});
        ::alarm(0);
        std::string after = drain(t.read_fd);
        if (c.full) {
            EXPECT_EQ(after.find('\x1b'), std::string::npos);
        } else {
            EXPECT_EQ(after, "\x1b[?25h\x1b[0m");
        }
        ::close(t.write_fd);
        ::close(t.read_fd);
    }
}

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
    // Calls 0, 2, 4 and 6 add 100000 copies of 'a', 'c', 'e' and 'g', and calls 1, 3 and 5 add
    // "1,", "3," and "5,". The seventh call returns false, so exactly seven pieces follow "head;".
    auto status = writer.write_flush_pieces([&](std::string& buffer) {
        std::string piece = calls % 2 == 0 ? std::string(100000, static_cast<char>('a' + calls))
                                           : std::to_string(calls) + ",";
        buffer += piece;
        expected += piece;
        return ++calls < 7;
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(calls, 7);
    // The writes moved the shared offset to the end, so it is rewound before reading back.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(fd), expected);
    ::close(fd);
}

TEST(FdWriter, AFailedWriteEndsThePieces) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // With the read end closed, writing fails with EPIPE. Ignoring SIGPIPE keeps the process alive
    // to see that error, and the previous action is restored afterwards.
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
    // A single call shows that the failed write of the first 70000 bytes ended the loop.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qcli
