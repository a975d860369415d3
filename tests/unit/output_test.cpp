#include "ui/output.hpp"

#include <fcntl.h>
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
        if (n <= 0) {
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

Target pipe_target(bool full) {
    int fds[2];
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

}  // namespace
}  // namespace qcli
