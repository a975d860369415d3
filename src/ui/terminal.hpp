// The terminal that prompts talk to: the one standard error is connected to, put into raw
// mode for the time of one prompt so that every key (Ctrl+C too) reaches us as it is typed.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/job_control.hpp"
#include "ui/keys.hpp"

namespace qcli {

struct TerminalSize {
    std::size_t rows;
    std::size_t columns;
};

// What a prompt needs of a terminal. The real one is RawTerminal; tests hand in a fake.
class PromptTerminal {
  public:
    virtual ~PromptTerminal() = default;
    // Keys as read_key(int) gives them; besides, Suspend when SIGTSTP arrived, and Redraw
    // when the process was continued.
    virtual Result<Key> read_key() = 0;
    // Gives the terminal back as it was found, stops the process, and takes the terminal
    // again once the process is continued. The prompt's drawing is to be erased before.
    virtual Status suspend() = 0;
    virtual Status write(std::string_view text) = 0;
    virtual TerminalSize size() = 0;
};

class RawTerminal final : public PromptTerminal {
  public:
    // Flushes both output writers, then puts the terminal of standard error into raw mode
    // (no echo, no line editing, no signals from keys), hides the cursor and turns line
    // wrapping off. Fails at once when standard error is not a terminal, so that a prompt
    // never waits where nobody can answer.
    static Result<std::unique_ptr<RawTerminal>> open();

    // Restores what open() changed; also done, should the process end on a signal meanwhile,
    // by the signal path.
    ~RawTerminal() override;
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Waits for a key or for SIGTSTP or SIGCONT, whichever comes first. A continue puts the
    // terminal back into raw mode at once, for a shell may have changed it meanwhile. Ctrl+Z
    // is an Other key when the process ignores SIGTSTP.
    Result<Key> read_key() override;
    Status suspend() override;
    // Writes to standard error.
    Status write(std::string_view text) override;
    TerminalSize size() override;

  private:
    RawTerminal(int tty_fd, const termios& saved, const termios& raw)
        : tty_fd_(tty_fd), saved_(saved), raw_(raw) {}

    // Raw mode, the cursor hidden and line wrapping off, the mode set `when` (TCSAFLUSH,
    // TCSADRAIN); nothing once the signal path has given the terminal back.
    Status take(int when);

    // Between the prompt's thread taking the terminal and the signal path giving it back.
    struct Hold {
        std::timed_mutex mutex;
        std::atomic<bool> given_back{false};
    };

    int tty_fd_;
    termios saved_;
    termios raw_;
    int cleanup_token_ = 0;
    std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
    // None when the handlers could not be installed: the prompt works on without them.
    std::optional<JobControlWatch> job_control_;
};

}  // namespace qcli
