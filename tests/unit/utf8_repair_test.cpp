#include "core/utf8_repair.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

TEST(Utf8Repair, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFFz", "a" + r + "z"},
        {"\xC3", r},                          // truncated at the end
        {"\xE2\x82z", r + "z"},               // truncated 3-byte: one replacement
        {"\xF0\x9F\x98", r},                  // truncated 4-byte: one replacement
        {"\xC0\xAF", r + r},                  // overlong lead: each byte
        {"\xE0\x80\x80", r + r + r},          // overlong 3-byte
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\x80\x80", r + r},                  // stray continuations
        {"\xE2\x28\xA1", r + "(" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(std::string(c.in)), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
        // What the copy is charged before it is made.
        EXPECT_EQ(utf8_lossy_size(c.in), c.out.size()) << c.in;
    }
}

TEST(Utf8Repair, ChunksCoverTheInputExactly) {
    std::string in = "ab\xFF\xC3\xA9\xE2\x82x";
    std::string joined;
    int chunks = 0;
    for_each_utf8_chunk(in, [&](const Utf8Chunk& c) {
        joined.append(c.valid);
        joined.append(c.invalid);
        ++chunks;
    });
    EXPECT_EQ(joined, in);
    EXPECT_EQ(chunks, 3);  // "ab"+FF, "é"+E2 82, "x"
}

}  // namespace
}  // namespace qcli
