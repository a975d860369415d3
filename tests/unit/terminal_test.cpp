#include "ui/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/signal_cleanup.hpp"
#include "in_child.hpp"

namespace qcli {
namespace {

// A kill of a stopped job comes with a continue: the signal path gives the terminal back
// while the prompt's thread, continued, is about to take it again. Once given back it stays
// so, in its settings and in what the terminal was sent last (cursor and line wrapping on).
TEST(RawTerminal, StaysGivenBackOnceTheSignalPathHasRestoredIt) {
    auto run = in_child([] {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            report("no pseudo-terminal");
            ::_exit(1);
        }
        ::dup2(slave, STDERR_FILENO);
        auto terminal = RawTerminal::open();
        if (!terminal) {
            report(terminal.error().message());
            ::_exit(1);
        }
        run_signal_cleanups();
        ::raise(SIGCONT);
        auto key = (*terminal)->read_key();
        report(key && key->kind == KeyKind::Redraw ? "redraw, " : "no redraw, ");
        termios now{};
        ::tcgetattr(slave, &now);
        report((now.c_lflag & ICANON) != 0 ? "cooked, " : "raw, ");
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        std::string sent;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
            sent.append(buffer, static_cast<std::size_t>(n));
        }
        report(sent.rfind("\x1b[?7h\x1b[?25h") > sent.rfind("\x1b[?25l\x1b[?7l") &&
                       sent.rfind("\x1b[?7h\x1b[?25h") != std::string::npos
                   ? "shown"
                   : "hidden");
        ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.out;
    EXPECT_EQ(run.out, "redraw, cooked, shown");
}

}  // namespace
}  // namespace qcli
