#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/yaml.hpp"
#include "refused_allocations.hpp"

namespace qcli {
namespace {

// The text grows inside libyaml's write handler, under libyaml's C frames: a failure to grow
// must come back as the writer's error, on the call that hit it and on every call after it.
TEST(YamlWriter, AnOutputThatCannotGrowFailsTheWriter) {
    const std::string piece(1000, 'x');
    YamlWriter writer;
    ASSERT_TRUE(writer.begin_mapping());
    Status written = ok();
    int entries = 0;
    {
        // Each piece is far below the limit, the whole text far above it.
        RefusedAllocations refused(64 * 1024);
        while (written && entries < 1000) {
            written = writer.field("key" + std::to_string(entries));
            if (written) {
                written = writer.text(piece);
            }
            ++entries;
        }
    }
    ASSERT_FALSE(written);
    EXPECT_GT(entries, 10);  // it failed on growing, not on the first event
    EXPECT_EQ(written.error().message(), "cannot write YAML: out of memory");
    EXPECT_EQ(writer.text("after").error().message(), "cannot write YAML: out of memory");
    auto finished = writer.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(), "cannot write YAML: out of memory");
}

// The bound holds the whole text, to the byte, whether the text passes it in one write or in
// many; past it nothing more is kept.
TEST(YamlWriter, TheTextStopsAtItsBound) {
    auto write = [](std::size_t bound, int entries) {
        YamlWriter writer(bound);
        Status written = writer.begin_mapping();
        for (int i = 0; written && i < entries; ++i) {
            written = writer.field("k" + std::to_string(i));
            if (written) {
                written = writer.text(std::string(100, 'x'));
            }
        }
        if (written) {
            written = writer.end_mapping();
        }
        return written ? writer.finish() : Result<std::string>(std::unexpected(written.error()));
    };
    auto unbounded = write(SIZE_MAX, 1000);
    ASSERT_TRUE(unbounded);
    std::size_t size = unbounded->size();
    auto at_bound = write(size, 1000);
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(*at_bound, *unbounded);
    for (std::size_t bound : {size - 1, std::size_t{50}, std::size_t{0}}) {
        auto cut = write(bound, 1000);
        ASSERT_FALSE(cut) << bound;
        EXPECT_EQ(cut.error().message(),
                  "cannot write YAML: the text passes " + std::to_string(bound) + " bytes");
    }
}

}  // namespace
}  // namespace qcli
