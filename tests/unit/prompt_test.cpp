#include "ui/prompt.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qcli {
namespace {

// A terminal with scripted keys that records what is drawn; the script running out is a
// read failure.
class FakeTerminal : public PromptTerminal {
  public:
    FakeTerminal(std::vector<Key> keys, TerminalSize size = {24, 80})
        : keys_(keys.begin(), keys.end()), size_(size) {}

    Result<Key> read_key() override {
        if (keys_.empty()) {
            return fail("The terminal was closed");
        }
        Key key = keys_.front();
        keys_.pop_front();
        return key;
    }
    Status write(std::string_view text) override {
        output += text;
        return ok();
    }
    Status suspend() override {
        output += kStopped;
        return ok();
    }
    TerminalSize size() override { return size_; }

    // Where the output shows that the terminal was given back and the process stopped.
    static constexpr std::string_view kStopped = "<stopped>";

    // The drawings, one per redraw: the output split at each erase.
    std::vector<std::string> frames() const {
        std::vector<std::string> result;
        std::size_t start = 0;
        while (true) {
            std::size_t at = output.find("\x1b[J", start);
            std::string piece = output.substr(start, at == std::string::npos ? at : at - start);
            // Drop the cursor movement that precedes the erase.
            if (auto cr = piece.rfind('\r'); cr != std::string::npos && at != std::string::npos) {
                piece.erase(cr);
            }
            result.push_back(piece);
            if (at == std::string::npos) {
                return result;
            }
            start = at + 3;
        }
    }

    std::string output;

  private:
    std::deque<Key> keys_;
    TerminalSize size_;
};

const Key kDown{KeyKind::Down};
const Key kUp{KeyKind::Up};
const Key kEnter{KeyKind::Enter};
const Key kCtrlC{KeyKind::Interrupt};
const Key kCtrlD{KeyKind::EndOfInput};
const Key kSuspend{KeyKind::Suspend};
const Key kRedraw{KeyKind::Redraw};

// Keys as typed: \r is Enter, \x7f Backspace, \x03 Ctrl+C.
std::vector<Key> typed(std::u32string_view text) {
    std::vector<Key> keys;
    for (char32_t c : text) {
        switch (c) {
            case U'\r':
                keys.push_back(kEnter);
                break;
            case U'\x7f':
                keys.push_back(Key{KeyKind::Backspace});
                break;
            case U'\x03':
                keys.push_back(kCtrlC);
                break;
            case U'\x04':
                keys.push_back(kCtrlD);
                break;
            case U'\x1a':
                keys.push_back(kSuspend);
                break;
            case U' ':
                keys.push_back(Key{KeyKind::Space});
                break;
            default:
                keys.push_back(Key{KeyKind::Char, c});
        }
    }
    return keys;
}

TEST(Prompt, SingleChoiceScrollsAListTallerThanTheScreen) {
    std::vector<std::string> items;
    for (int i = 0; i < 6; ++i) {
        items.push_back("item " + std::to_string(i));
    }
    FakeTerminal terminal({kDown, kDown, kDown, kUp, kUp, kUp, kUp, kEnter}, {4, 80});
    auto chosen = select_one(terminal, "Pick", items);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 5u);  // up from the first item goes round to the last
    std::vector<std::string> expected = {
        "Pick:\n> item 0\n  item 1\n  item 2",
        "Pick:\n  item 0\n> item 1\n  item 2",
        "Pick:\n  item 0\n  item 1\n> item 2",
        "Pick:\n  item 1\n  item 2\n> item 3",  // scrolled by one
        "Pick:\n  item 1\n> item 2\n  item 3",
        "Pick:\n> item 1\n  item 2\n  item 3",
        "Pick:\n> item 0\n  item 1\n  item 2",
        "Pick:\n  item 3\n  item 4\n> item 5",
        "Pick: item 5\n",
    };
    EXPECT_EQ(terminal.frames(), expected);
}

TEST(Prompt, StartsOnTheGivenItem) {
    FakeTerminal terminal({kEnter});
    EXPECT_EQ(select_one(terminal, "Pick", {"a", "b", "c"}, 2).value(), 2u);
}

TEST(Prompt, AFailureErasesTheDrawingAndKeepsItsCause) {
    struct Case {
        std::vector<Key> keys;
        std::string error;
    } cases[] = {
        {{kDown, kCtrlC}, "The prompt was interrupted with Ctrl+C"},
        {{kDown}, "The terminal was closed"},
        {{kDown, kCtrlD}, "The prompt got the end of input (Ctrl+D)"},
    };
    for (const auto& c : cases) {
        FakeTerminal single(c.keys);
        auto chosen = select_one(single, "Pick", {"a", "b"});
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message(), c.error);
        EXPECT_EQ(single.frames().back(), "");

        FakeTerminal multi(c.keys);
        auto marked = select_many(multi, "Pick", {"a", "b"});
        ASSERT_FALSE(marked);
        EXPECT_EQ(marked.error().message(), c.error);
        EXPECT_EQ(multi.frames().back(), "");
    }
    FakeTerminal confirmation({Key{KeyKind::Char, 'y'}, kCtrlC});
    auto answer = confirm(confirmation, "Go?", true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "The prompt was interrupted with Ctrl+C");
    EXPECT_EQ(confirmation.frames(),
              (std::vector<std::string>{"\x1b[?25hGo? [Y/n] ", "Go? [Y/n] y", ""}));
}

// Ctrl+D ends the input only on an empty line, as a terminal in line mode has it.
TEST(Prompt, ConfirmationTakesCtrlDAsTheEndOnlyOnAnEmptyLine) {
    FakeTerminal empty(typed(U"y\x7f\x04"));
    auto ended = confirm(empty, "Go?", true);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "The prompt got the end of input (Ctrl+D)");
    EXPECT_EQ(empty.frames().back(), "");

    FakeTerminal typed_before(
        typed(U"y\x04"
              U"es\r"));
    auto answer = confirm(typed_before, "Go?", false);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(*answer);
}

// A stop erases the drawing before the terminal is given back; when the process goes on, the
// prompt is drawn again where the cursor is then, in the state it had, and answers as before.
// A continue alone (a stop that the prompt did not see) draws it again in place.
TEST(Prompt, EveryPromptDrawsItselfAgainAfterAStop) {
    const std::string stop = std::string(FakeTerminal::kStopped);
    {
        FakeTerminal terminal({kDown, kSuspend, kDown, kRedraw, kEnter});
        EXPECT_EQ(select_one(terminal, "Pick", {"a", "b", "c"}).value(), 2u);
        EXPECT_EQ(terminal.output,
                  "Pick:\n> a\n  b\n  c"
                  "\r\x1b[3A\x1b[JPick:\n  a\n> b\n  c"
                  "\r\x1b[3A\x1b[J" +
                      stop +
                      "Pick:\n  a\n> b\n  c"
                      "\r\x1b[3A\x1b[JPick:\n  a\n  b\n> c"
                      "\r\x1b[3A\x1b[JPick:\n  a\n  b\n> c"
                      "\r\x1b[3A\x1b[JPick: c\n");
    }
    {
        FakeTerminal terminal(
            {Key{KeyKind::Space}, kSuspend, kDown, Key{KeyKind::Space}, kRedraw, kEnter});
        EXPECT_EQ(select_many(terminal, "Keys", {"k1", "k2"}).value(),
                  (std::vector<std::size_t>{0, 1}));
        std::string after = terminal.output.substr(terminal.output.find(stop) + stop.size());
        EXPECT_TRUE(after.starts_with("Keys:\n> [x] k1\n  [ ] k2")) << after;
    }
    {
        FakeTerminal terminal(typed(U"ye\x1as\r"));
        EXPECT_TRUE(confirm(terminal, "Go?", false).value());
        EXPECT_EQ(terminal.output,
                  "\x1b[?25hGo? [y/N] "
                  "\r\x1b[JGo? [y/N] y"
                  "\r\x1b[JGo? [y/N] ye"
                  "\r\x1b[J" +
                      stop +
                      "\x1b[?25hGo? [y/N] ye"
                      "\r\x1b[JGo? [y/N] yes"
                      "\r\x1b[JGo? yes\n");
    }
    {
        FakeTerminal terminal({Key{KeyKind::Char, 'n'}, kRedraw, kEnter});
        EXPECT_FALSE(confirm(terminal, "Go?", true).value());
        // The cursor is shown again before the drawing, as taking the terminal hid it.
        // The cursor is shown again before the drawing, as taking the terminal hid it.
        EXPECT_EQ(terminal.frames(),
                  (std::vector<std::string>{"\x1b[?25hGo? [Y/n] ", "Go? [Y/n] n\x1b[?25h",
                                            "Go? [Y/n] n", "Go? no\n"}));
    }
}

TEST(Prompt, AnEmptyListIsAFailureWithoutDrawing) {
    FakeTerminal terminal({kEnter});
    EXPECT_FALSE(select_one(terminal, "Pick", {}));
    EXPECT_FALSE(select_many(terminal, "Pick", {}));
    EXPECT_EQ(terminal.output, "");
}

TEST(Prompt, MultipleChoiceReportsTheMarkedLabels) {
    FakeTerminal terminal({Key{KeyKind::Space}, kDown, kDown, Key{KeyKind::Space}, kEnter});
    auto marked = select_many(terminal, "Keys", {"k1", "k2", "k3"});
    ASSERT_TRUE(marked);
    EXPECT_EQ(*marked, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(terminal.frames().front(), "Keys:\n> [ ] k1\n  [ ] k2\n  [ ] k3");
    EXPECT_EQ(terminal.frames().back(), "Keys: k1, k3\n");
}

TEST(Prompt, ConfirmationAnswersALineWhenEnterIsPressed) {
    const std::optional<bool> unanswered;
    struct Case {
        std::u32string keys;
        bool default_answer;
        std::optional<bool> answer;  // none: still asking when the keys ran out
    } cases[] = {
        {U"\r", false, false},
        {U"\r", true, true},
        {U"yes\r", false, true},
        {U"YeS\r", false, true},
        {U"Y\r", false, true},
        {U"no\r", true, false},
        {U"N\r", true, false},
        {U"y", false, unanswered},  // a key alone answers nothing
        {U"yes", false, unanswered},
        {U"maybe\r", false, unanswered},
        {U"maybe\ryes\r", false, true},
        {U"maybe\r\r", true, true},  // Enter alone after a refused line: the default
        {U" y\r", false, unanswered},
        {U"ye\r", false, unanswered},
        {U"yess\r", false, unanswered},
        {U"y\u00e9\r", false, unanswered},
        {U"\u00fd\r", false, unanswered},  // no letter of another script stands for y
        {U"yes\x7f\x7f\r", false, true},
        {U"n\x7fy\r", false, true},
        {U"\x7f\x7f\r", false, false},  // Backspace on nothing typed
        {U"x\x7f\r", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys) + (c.default_answer ? " [Y/n]" : " [y/N]"));
        FakeTerminal terminal(typed(c.keys));
        auto answer = confirm(terminal, "Go?", c.default_answer);
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error().message();
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message(), "The terminal was closed");
        }
    }
}

TEST(Prompt, ConfirmationEchoesTheLineAndAsksAgainUnderARefusedOne) {
    FakeTerminal terminal(typed(U"mayx\u007fbe\rn\r"));
    auto answer = confirm(terminal, "Cancel bid 'b'?", true);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    std::vector<std::string> expected = {
        "\x1b[?25hCancel bid 'b'? [Y/n] ",
        "Cancel bid 'b'? [Y/n] m",
        "Cancel bid 'b'? [Y/n] ma",
        "Cancel bid 'b'? [Y/n] may",
        "Cancel bid 'b'? [Y/n] mayx",
        "Cancel bid 'b'? [Y/n] may",
        "Cancel bid 'b'? [Y/n] mayb",
        "Cancel bid 'b'? [Y/n] maybe",
        "Cancel bid 'b'? [Y/n] maybe\nCancel bid 'b'? [Y/n] ",
        "Cancel bid 'b'? [Y/n] n",
        "Cancel bid 'b'? no\n",
    };
    EXPECT_EQ(terminal.frames(), expected);
}

TEST(Prompt, ConfirmationShowsTheEndOfALongLineAndNoControlCharacter) {
    // 20 columns: "Go? [y/N] " takes 10, the cursor one, 9 remain for what is typed.
    FakeTerminal terminal(typed(U"abcdefgh\u0085\u754c\x03"), {24, 20});
    ASSERT_FALSE(confirm(terminal, "Go?", false));
    std::vector<std::string> frames = terminal.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[frames.size() - 3], "Go? [y/N] abcdefgh\uFFFD");
    // The wide character takes two columns, so two narrow ones make way for it.
    EXPECT_EQ(frames[frames.size() - 2], "Go? [y/N] cdefgh\uFFFD\u754c");
}

}  // namespace
}  // namespace qcli
