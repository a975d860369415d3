#include "ui/keys.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qcli {
namespace {

std::vector<Key> keys_of(const std::string& bytes, std::string* error = nullptr) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    std::vector<Key> keys;
    while (true) {
        auto key = read_key(fds[0]);
        if (!key) {
            if (error) {
                *error = key.error().message();
            }
            break;
        }
        keys.push_back(*key);
    }
    ::close(fds[0]);
    return keys;
}

TEST(Keys, DecodesWhatARawTerminalSends) {
    using K = KeyKind;
    struct Case {
        std::string bytes;
        std::vector<Key> keys;
    } cases[] = {
        {"\r", {{K::Enter}}},
        {"\n", {{K::Enter}}},
        {" ", {{K::Space}}},
        {"\x03", {{K::Interrupt}}},
        {"jk", {{K::Char, 'j'}, {K::Char, 'k'}}},
        {"\x1b[A\x1b[B", {{K::Up}, {K::Down}}},
        {"\x1bOA\x1bOB", {{K::Up}, {K::Down}}},
        {"\x1b[1;5A", {{K::Up}}},
        {"\x1b[H\x1b[F\x1b[5~\x1b[6~", {{K::Home}, {K::End}, {K::PageUp}, {K::PageDown}}},
        {"\x1b[1~\x1b[4~", {{K::Home}, {K::End}}},
        {"\x1b[Z", {{K::Other}}},
        {"\x1bx", {{K::Other}}},
        {"é", {{K::Char, U'é'}}},
        {"\x7f\x08", {{K::Backspace}, {K::Backspace}}},
        {"\x04\x1a\t", {{K::EndOfInput}, {K::Suspend}, {K::Other}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(c.bytes);
    }
}

TEST(Keys, ALoneEscapeIsAKeyOfItsOwn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
    auto key = read_key(fds[0]);  // the writer stays open: nothing follows in time
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, Key{KeyKind::Other});
    ASSERT_EQ(::write(fds[1], "j", 1), 1);
    EXPECT_EQ(*read_key(fds[0]), (Key{KeyKind::Char, 'j'}));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Keys, TheEndOfTheTerminalIsAFailure) {
    std::string error;
    EXPECT_TRUE(keys_of("", &error).empty());
    EXPECT_EQ(error, "The terminal was closed");
}

}  // namespace
}  // namespace qcli
