/*
 * Checks that heap_bytes counts a string's heap buffer as capacity plus terminator, and nothing
 * for short or empty strings.
 */
#include "core/heap_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qcli {
namespace {

TEST(HeapBytes, CountsTextsOutsideTheObject) {
    const std::string long_text(100, 'x');
    EXPECT_EQ(heap_bytes(std::string("short")), 0u);
    EXPECT_EQ(heap_bytes(std::string()), 0u);
    EXPECT_EQ(heap_bytes(long_text), long_text.capacity() + 1);
}

}  // namespace
}  // namespace qcli
