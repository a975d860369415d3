#include "ui/prompt.hpp"

#include <gtest/gtest.h>

#include <deque>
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
    TerminalSize size() override { return size_; }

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
    FakeTerminal confirmation({Key{KeyKind::Char, 'x'}, kCtrlC});
    auto answer = confirm(confirmation, "Go?", true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "The prompt was interrupted with Ctrl+C");
    EXPECT_EQ(confirmation.frames(), (std::vector<std::string>{"Go? [Y/n] ", ""}));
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

}  // namespace
}  // namespace qcli
