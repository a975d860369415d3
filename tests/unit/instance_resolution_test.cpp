#include "api/instance_resolution.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance_type_builder.hpp"

namespace qcli {
namespace {

AuctionModel offer(std::string auction_fid, std::string type_fid, std::string region) {
    AuctionModel a;
    a.fid = std::move(auction_fid);
    a.instance_type = std::move(type_fid);
    a.region = std::move(region);
    return a;
}

InstanceTypeMap catalogue() {
    return collect_instance_type_map({
        instance_type_model("it_a8", "8xa100", 8),
        instance_type_model("it_a1", "a100", 1),
        instance_type_model("it_h8", "8xh100", 8),
        instance_type_model("it_h8b", "8xh100", 8),  // the same name under a second fid
        instance_type_model("it_l4", "4xl40s", 4),
        instance_type_model("it_v1", "v100", 1),
    });
}

std::vector<AuctionModel> market() {
    return {
        offer("auc_1", "it_a8", "us-west1-b"),     offer("auc_2", "it_a8", "us-west1-b"),
        offer("auc_3", "it_a8", "eu-central1-a"),  offer("auc_4", "it_h8", "us-central1-a"),
        offer("auc_5", "it_h8b", "us-central1-a"), offer("auc_6", "it_a1", "us-west1-b"),
        offer("auc_7", "it_h8", "asia-east1-a"),   offer("auc_8", "it_h8b", "us-west1-b"),
        offer("auc_9", "it_gone", "us-west1-b"),
    };
}

TEST(InstanceResolution, ChoosesTheOneCandidateOfferedInTheRegion) {
    struct Case {
        const char* type;
        const char* region;
        const char* fid;
        const char* auction;
    } cases[] = {
        {"8xa100", "us-west1-b", "it_a8", "auc_1"},  // the first of two offers in the region
        {"a100.8x", "eu-central1-a", "it_a8", "auc_3"},
        {"it_a1", "us-west1-b", "it_a1", "auc_6"},
        // Two candidates named 8xh100, one of them offered here: no ambiguity.
        {"8xH100", "us-west1-b", "it_h8b", "auc_8"},
        {"8xh100", "asia-east1-a", "it_h8", "auc_7"},
    };
    InstanceTypeMap types = catalogue();
    std::vector<AuctionModel> auctions = market();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto match = resolve_instance_and_region(c.type, c.region, types, auctions);
        ASSERT_TRUE(match) << match.error().message();
        EXPECT_EQ(match->fid, c.fid);
        EXPECT_EQ(match->type.fid, c.fid);
        EXPECT_EQ(match->auction.fid, c.auction);
    }
}

TEST(InstanceResolution, FailuresNameWhatWouldHaveWorked) {
    InstanceTypeMap with_duplicates = catalogue();
    with_duplicates.emplace("it_a1b", instance_type_model("it_a1b", "a100", 1));
    struct Case {
        const char* type;
        const char* region;
        InstanceTypeMap types;
        const char* error;
    } cases[] = {
        {"B200", "us-west1-b", catalogue(),
         "Unknown instance type 'B200'. Valid types: 4xl40s, 8xa100, 8xh100, a100, v100"},
        {"b200", "us-west1-b", {}, "Unknown instance type 'b200'. Valid types: "},
        {"8XH100", "us-central1-a", catalogue(),
         "Ambiguous instance type '8XH100'. Did you mean: 8xh100?"},
        // 8 GPUs whose name holds "100": both a100 and both h100 types; two are offered.
        {"8x100", "us-west1-b", catalogue(),
         "Ambiguous instance type '8x100'. Did you mean: 8xa100, 8xh100?"},
        // The regions in the order the service first names them, each once, as typed.
        {"8xA100", "US-WEST1-B", catalogue(),
         "Instance type '8xA100' is not available in region 'US-WEST1-B'. "
         "Available: us-west1-b, eu-central1-a"},
        {"8xh100", "eu-central1-a", catalogue(),
         "Instance type '8xh100' is not available in region 'eu-central1-a'. "
         "Available: us-central1-a, asia-east1-a, us-west1-b"},
        {"4xl40s", "us-west1-b", catalogue(),
         "Instance type '4xl40s' is not available in any region"},
        // A name listed twice in the catalogue is listed once.
        {"x", "us-west1-b", with_duplicates,
         "Unknown instance type 'x'. Valid types: 4xl40s, 8xa100, 8xh100, a100, v100"},
    };
    std::vector<AuctionModel> auctions = market();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto match = resolve_instance_and_region(c.type, c.region, c.types, auctions);
        ASSERT_FALSE(match);
        EXPECT_EQ(match.error().message(), c.error);
        EXPECT_EQ(match.error().cause(), nullptr);
    }
}

}  // namespace
}  // namespace qcli
