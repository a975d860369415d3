#include "api/instance_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "instance_type_builder.hpp"

namespace qcli {
namespace {

using Catalogue = std::unordered_map<std::string, InstanceTypeModel>;

Catalogue catalogue() {
    Catalogue types;
    for (auto t :
         {instance_type_model("it_1", "a100", 8), instance_type_model("it_2", "A100 Small", 1),
          instance_type_model("it_3", "h100", 8), instance_type_model("it_4", "ΜΙΚΡΟΣ", 2),
          instance_type_model("it_5", "zero", 0)}) {
        types.emplace(t.fid, t);
    }
    return types;
}

// The fids of the candidates, sorted: the map's order means nothing.
std::vector<std::string> fids(const InstanceTypeCandidates<Catalogue>& candidates) {
    std::vector<std::string> out;
    for (const auto* entry : candidates) {
        EXPECT_EQ(entry->first, entry->second.fid);
        out.push_back(entry->first);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(InstanceTypes, ResolvesFidsNamesAndShortForms) {
    Catalogue types = catalogue();
    using F = std::vector<std::string>;
    struct Case {
        std::string text;
        F fids;
    } cases[] = {
        {"it_1", {"it_1"}},
        {"IT_1", {}},  // fids are case-sensitive; then no name and no short form fits
        {"a100", {"it_1"}},
        {"A100", {"it_1"}},
        {"a100 small", {"it_2"}},
        {"8xa100", {"it_1"}},
        {"8Xa100", {"it_1"}},
        {"a100.8x", {"it_1"}},
        {"A100.8X", {"it_1"}},
        {"1xa100", {"it_2"}},
        {"8x", {}},  // empty name part after the x, no dot: searched as a name part
        {".8x", {"it_1", "it_3"}},
        {"99999999999xa100", {}},
        {"h100x8", {}},
        {"", {"it_2"}},  // every 1-GPU type
        {"+8xa100", {"it_1"}},
        {"08xh100", {"it_3"}},
        {"-8xa100", {}},
        {"0xzero", {"it_5"}},
        {"zero.0x", {"it_5"}},
        {"zero.+0x", {"it_5"}},
        {"2xμικρος", {"it_4"}},  // Unicode lower-casing with the final sigma
        {"μικροσ", {}},
        {"ΜΙΚΡΟΣ", {"it_4"}},
        {"2xκρος", {"it_4"}},
        {"a.b.8x", {}},   // the last dot: name part "a.b"
        {"x8xa100", {}},  // the first x is the first character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fids(resolve_instance_type(c.text, types)), c.fids) << c.text;
    }
    EXPECT_TRUE(resolve_instance_type("a100", Catalogue{}).empty());
}

TEST(InstanceTypes, ShortForms) {
    struct Case {
        std::string lowered;
        std::int32_t count;
        std::string name_part;
    } cases[] = {
        {"8xa100", 8, "a100"},
        {"a100.8x", 8, "a100"},
        {".8x", 8, ""},
        {"8x", 1, "8x"},
        {"2147483647xa", 2147483647, "a"},
        {"2147483648xa", 1, "2147483648xa"},
        {"-2147483648xa", -2147483648, "a"},
        {"a.-2147483649x", 1, "a.-2147483649x"},
        {"+x", 1, "+x"},
        {"x.1x", 1, "x"},  // rule a fails at position 0; rule b reads the count 1
        {"a.1x.2x", 2, "a.1x"},
        {"1xab.2x", 1, "ab.2x"},
    };
    for (const auto& c : cases) {
        auto form = read_instance_type_short_form(c.lowered);
        EXPECT_EQ(form.count, c.count) << c.lowered;
        EXPECT_EQ(form.name_part, c.name_part) << c.lowered;
    }
}

TEST(InstanceTypes, WorksOnAnyMapFromFidToType) {
    std::map<std::string, InstanceTypeModel> types{
        {"it_1", instance_type_model("it_1", "a100", 8)}};
    auto candidates = resolve_instance_type("8xA100", types);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], &*types.begin());  // the map's own entry, nothing copied
}

}  // namespace
}  // namespace qcli
