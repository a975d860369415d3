#include "core/heap_bytes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rest/models/bid_model.hpp"

namespace qcli {
namespace {

TEST(HeapBytes, CountsTextsOutsideTheObjectAndEveryListSlot) {
    const std::string long_text(100, 'x');
    EXPECT_EQ(heap_bytes(std::string("short")), 0u);
    EXPECT_EQ(heap_bytes(long_text), long_text.capacity() + 1);
    EXPECT_EQ(heap_bytes(std::optional<std::string>()), 0u);
    EXPECT_EQ(heap_bytes(std::optional<std::string>(long_text)), long_text.capacity() + 1);
    EXPECT_EQ(heap_bytes(42), 0u);

    std::vector<std::string> empties(1000);
    EXPECT_EQ(heap_bytes(empties), empties.capacity() * sizeof(std::string));
    std::vector<std::string> mixed = {"", long_text};
    EXPECT_EQ(heap_bytes(mixed), mixed.capacity() * sizeof(std::string) + mixed[1].capacity() + 1);
}

// Every field of a record counts, nested records' included.
TEST(HeapBytes, ARecordCountsItsFieldsAndNestedRecords) {
    const std::string long_text(100, 'x');
    const std::size_t text = long_text.capacity() + 1;
    BidModel bid;
    EXPECT_EQ(heap_bytes(bid), 0u);
    bid.name = long_text;
    bid.region = long_text;
    bid.instances = std::vector<std::string>(10);
    bid.launch_specification.startup_script = long_text;
    bid.launch_specification.ssh_keys = {long_text};
    EXPECT_EQ(heap_bytes(bid),
              2 * text + bid.instances.capacity() * sizeof(std::string) + text +
                  bid.launch_specification.ssh_keys.capacity() * sizeof(std::string) + text);
}

}  // namespace
}  // namespace qcli
