#include "ui/prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// Draws a block of lines and redraws it in place. Line wrapping is off while a prompt runs
// (RawTerminal), so every line takes exactly one row and the block can be found again by
// counting lines. Output processing stays on in raw mode, so "\n" starts a new line.
class Block {
  public:
    explicit Block(PromptTerminal& terminal) : terminal_(terminal) {}

    Status draw(const std::vector<std::string>& lines) {
        std::string text = erase_text();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                text += "\n";
            }
            text += lines[i];
        }
        drawn_ = lines.size();
        return terminal_.write(text);
    }

    Status erase() {
        std::string text = erase_text();
        drawn_ = 0;
        return terminal_.write(text);
    }

    // Erases the block and leaves one line in its place.
    Status finish(std::string_view line) {
        std::string text = erase_text();
        drawn_ = 0;
        text += line;
        text += "\n";
        return terminal_.write(text);
    }

  private:
    std::string erase_text() const {
        if (drawn_ == 0) {
            return {};
        }
        std::string text = "\r";
        if (drawn_ > 1) {
            text += fmt::format("\x1b[{}A", drawn_ - 1);
        }
        text += "\x1b[J";
        return text;
    }

    PromptTerminal& terminal_;
    std::size_t drawn_ = 0;
};

// A failed read or Ctrl+C: the drawing is taken away before the failure is returned.
template <typename T>
Result<T> abandon(Block& block, Error error) {
    (void)block.erase();
    return std::unexpected<Error>(std::move(error));
}

// The cursor and the first visible item of a list that may be taller than the screen.
class ListCursor {
  public:
    explicit ListCursor(std::size_t count, std::size_t start)
        : count_(count), cursor_(std::min(start, count - 1)) {}

    std::size_t cursor() const { return cursor_; }

    // Handles a moving key; false for any other key.
    bool move(const Key& key, std::size_t page) {
        switch (key.kind) {
            case KeyKind::Up:
                cursor_ = cursor_ == 0 ? count_ - 1 : cursor_ - 1;
                return true;
            case KeyKind::Down:
                cursor_ = cursor_ + 1 == count_ ? 0 : cursor_ + 1;
                return true;
            case KeyKind::Home:
                cursor_ = 0;
                return true;
            case KeyKind::End:
                cursor_ = count_ - 1;
                return true;
            case KeyKind::PageUp:
                cursor_ = cursor_ > page ? cursor_ - page : 0;
                return true;
            case KeyKind::PageDown:
                cursor_ = std::min(cursor_ + page, count_ - 1);
                return true;
            case KeyKind::Char:
                if (key.ch == 'k') {
                    return move(Key{KeyKind::Up}, page);
                }
                if (key.ch == 'j') {
                    return move(Key{KeyKind::Down}, page);
                }
                return false;
            default:
                return false;
        }
    }

    // The window of `height` items that shows the cursor, scrolled as little as possible.
    std::pair<std::size_t, std::size_t> window(std::size_t height) {
        height = std::min(height, count_);
        if (cursor_ < offset_) {
            offset_ = cursor_;
        } else if (cursor_ >= offset_ + height) {
            offset_ = cursor_ + 1 - height;
        }
        offset_ = std::min(offset_, count_ - height);
        return {offset_, offset_ + height};
    }

  private:
    std::size_t count_;
    std::size_t cursor_;
    std::size_t offset_ = 0;
};

// Items that fit under the prompt line.
std::size_t list_height(PromptTerminal& terminal) {
    TerminalSize size = terminal.size();
    return std::max<std::size_t>(1, size.rows > 1 ? size.rows - 1 : 1);
}

template <typename Mark>
std::vector<std::string> list_lines(const std::string& title, ListCursor& list,
                                    const std::vector<std::string>& items, std::size_t height,
                                    Mark mark) {
    std::vector<std::string> lines{title};
    auto [first, last] = list.window(height);
    for (std::size_t i = first; i < last; ++i) {
        lines.push_back(fmt::format("{} {}{}", i == list.cursor() ? ">" : " ", mark(i), items[i]));
    }
    return lines;
}

std::vector<std::string> safe_items(const std::vector<std::string>& items) {
    std::vector<std::string> safe;
    safe.reserve(items.size());
    for (const auto& item : items) {
        safe.push_back(keep_only_colour_escapes(item));
    }
    return safe;
}

Error interrupted() {
    return Error("The prompt was interrupted with Ctrl+C");
}

Error ended_input() {
    return Error("The prompt got the end of input (Ctrl+D)");
}

// Ctrl+Z or SIGTSTP: the drawing is taken away, the terminal given back, and the process
// stopped; once it goes on, the caller's loop draws the prompt again, as after a Redraw.
// True when `key` was one of these and has been dealt with: the caller draws again.
Result<bool> handled_suspend_or_redraw(PromptTerminal& terminal, Block& block, const Key& key) {
    if (key.kind == KeyKind::Suspend) {
        QCLI_TRY_STATUS(block.erase());
        QCLI_TRY_STATUS(terminal.suspend());
        return true;
    }
    return key.kind == KeyKind::Redraw;
}

constexpr std::string_view kShowCursor = "\x1b[?25h";

// y, yes, n or no in any letter case; nothing for any other line.
std::optional<bool> yes_or_no(std::string_view line) {
    if (equals_ignoring_ascii_case(line, "y") || equals_ignoring_ascii_case(line, "yes")) {
        return true;
    }
    if (equals_ignoring_ascii_case(line, "n") || equals_ignoring_ascii_case(line, "no")) {
        return false;
    }
    return std::nullopt;
}

std::string utf8_text(const std::u32string& typed) {
    std::string text;
    for (char32_t c : typed) {
        append_utf8(text, c);
    }
    return text;
}

// As much of the end of what was typed as fits after `question` on one row, one column left
// for the cursor (line wrapping is off while a prompt runs); made harmless, as a typed
// character may be any character.
std::string typed_tail(const std::u32string& typed, std::size_t columns,
                       std::string_view question) {
    std::size_t used = display_width(question) + 1;
    std::size_t room = columns > used ? columns - used : 0;
    std::string tail;
    std::size_t width = 0;
    for (auto it = typed.rbegin(); it != typed.rend(); ++it) {
        std::string c;
        append_utf8(c, *it);
        c = sanitize_service_text(c);
        width += display_width(c);
        if (width > room) {
            break;
        }
        tail.insert(0, c);
    }
    return tail;
}

}  // namespace

Result<std::size_t> select_one(PromptTerminal& terminal, std::string_view prompt,
                               const std::vector<std::string>& items, std::size_t start) {
    if (items.empty()) {
        return fail("There is nothing to choose from");
    }
    std::string title = keep_only_colour_escapes(prompt);
    std::vector<std::string> labels = safe_items(items);
    ListCursor list(labels.size(), start);
    Block block(terminal);
    while (true) {
        std::size_t height = list_height(terminal);
        QCLI_TRY_STATUS(block.draw(
            list_lines(title + ":", list, labels, height, [](std::size_t) { return ""; })));
        auto key = terminal.read_key();
        if (!key) {
            return abandon<std::size_t>(block, std::move(key).error());
        }
        if (list.move(*key, height) || QCLI_TRY(handled_suspend_or_redraw(terminal, block, *key))) {
            continue;
        }
        if (key->kind == KeyKind::Interrupt) {
            return abandon<std::size_t>(block, interrupted());
        }
        if (key->kind == KeyKind::EndOfInput) {
            return abandon<std::size_t>(block, ended_input());
        }
        if (key->kind == KeyKind::Enter) {
            QCLI_TRY_STATUS(block.finish(title + ": " + labels[list.cursor()]));
            return list.cursor();
        }
    }
}

Result<std::vector<std::size_t>> select_many(PromptTerminal& terminal, std::string_view prompt,
                                             const std::vector<std::string>& items) {
    using Indexes = std::vector<std::size_t>;
    if (items.empty()) {
        return fail("There is nothing to choose from");
    }
    std::string title = keep_only_colour_escapes(prompt);
    std::vector<std::string> labels = safe_items(items);
    std::vector<bool> marked(labels.size(), false);
    ListCursor list(labels.size(), 0);
    Block block(terminal);
    while (true) {
        std::size_t height = list_height(terminal);
        QCLI_TRY_STATUS(
            block.draw(list_lines(title + ":", list, labels, height,
                                  [&](std::size_t i) { return marked[i] ? "[x] " : "[ ] "; })));
        auto key = terminal.read_key();
        if (!key) {
            return abandon<Indexes>(block, std::move(key).error());
        }
        if (list.move(*key, height) || QCLI_TRY(handled_suspend_or_redraw(terminal, block, *key))) {
            continue;
        }
        if (key->kind == KeyKind::Interrupt) {
            return abandon<Indexes>(block, interrupted());
        }
        if (key->kind == KeyKind::EndOfInput) {
            return abandon<Indexes>(block, ended_input());
        }
        if (key->kind == KeyKind::Space) {
            marked[list.cursor()] = !marked[list.cursor()];
        } else if (key->kind == KeyKind::Enter) {
            Indexes chosen;
            std::string answer;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (marked[i]) {
                    answer += chosen.empty() ? "" : ", ";
                    answer += labels[i];
                    chosen.push_back(i);
                }
            }
            QCLI_TRY_STATUS(block.finish(title + ": " + answer));
            return chosen;
        }
    }
}

Result<bool> confirm(PromptTerminal& terminal, std::string_view prompt, bool default_answer) {
    std::string title = keep_only_colour_escapes(prompt);
    std::string question = title + (default_answer ? " [Y/n] " : " [y/N] ");
    Block block(terminal);
    // The answer is typed out, so the cursor shows where it goes; every way out of the
    // terminal's raw mode shows it again anyway.
    QCLI_TRY_STATUS(terminal.write(kShowCursor));
    std::u32string typed;
    while (true) {
        std::string line = question + typed_tail(typed, terminal.size().columns, question);
        QCLI_TRY_STATUS(block.draw({line}));
        auto key = terminal.read_key();
        if (!key) {
            return abandon<bool>(block, std::move(key).error());
        }
        if (QCLI_TRY(handled_suspend_or_redraw(terminal, block, *key))) {
            // Taking the terminal again hid the cursor.
            QCLI_TRY_STATUS(terminal.write(kShowCursor));
            continue;
        }
        switch (key->kind) {
            case KeyKind::Interrupt:
                return abandon<bool>(block, interrupted());
            case KeyKind::EndOfInput:
                // As a terminal in line mode has it: only on an empty line is it the end.
                if (typed.empty()) {
                    return abandon<bool>(block, ended_input());
                }
                break;
            case KeyKind::Char:
                typed.push_back(key->ch);
                break;
            case KeyKind::Space:
                typed.push_back(U' ');
                break;
            case KeyKind::Backspace:
                if (!typed.empty()) {
                    typed.pop_back();
                }
                break;
            case KeyKind::Enter: {
                std::optional<bool> answer =
                    typed.empty() ? default_answer : yes_or_no(utf8_text(typed));
                if (answer) {
                    QCLI_TRY_STATUS(block.finish(title + (*answer ? " yes" : " no")));
                    return *answer;
                }
                // The refused line stays in sight above the question asked again.
                QCLI_TRY_STATUS(block.finish(line));
                typed.clear();
                break;
            }
            default:
                break;
        }
    }
}

Result<std::size_t> select_one(std::string_view prompt, const std::vector<std::string>& items,
                               std::size_t start) {
    auto terminal = QCLI_TRY(RawTerminal::open());
    return select_one(*terminal, prompt, items, start);
}

Result<std::vector<std::size_t>> select_many(std::string_view prompt,
                                             const std::vector<std::string>& items) {
    auto terminal = QCLI_TRY(RawTerminal::open());
    return select_many(*terminal, prompt, items);
}

Result<bool> confirm(std::string_view prompt, bool default_answer) {
    auto terminal = QCLI_TRY(RawTerminal::open());
    return confirm(*terminal, prompt, default_answer);
}

}  // namespace qcli
