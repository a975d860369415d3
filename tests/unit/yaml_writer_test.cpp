#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qcli
