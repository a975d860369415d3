/*
 * Tests the dry-run report for a bid plan: when a warning appears that the max price is below the
 * spot price, the full layout of the report, and how control bytes from the service are shown. It
 * also tests bid names generated from a time point. plan builds one fixed BidPlan, which each test
 * adjusts.
 */
#include "commands/instance/create.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qcli {
namespace {

using namespace std::chrono;

// Only the spot price and the max price vary here; the other fields are fixed and appear in the
// report as set.
BidPlan plan(std::string spot_price, double max_price) {
    BidPlan p;
    p.name = "train";
    p.project = ProjectModel{"proj_1", "ml", ""};
    p.match.fid = "it_1";
    p.match.type.fid = "it_1";
    p.match.type.name = "8xa100";
    p.match.auction.capacity = 4;
    p.match.auction.last_instance_price = std::move(spot_price);
    p.region = "us-west1-b";
    p.max_price_per_hour = max_price;
    p.num_instances = 2;
    return p;
}

// The 5-byte yellow colour escape followed by the start of the warning text.
const std::string kWarningStart = "\x1b[33mWarning: Max price ";

// A warning appears only for a plain number, with at most one leading dollar sign, above the max.
// A NaN on either side never warns, a max of -inf warns against any number, and -2.675, whose
// double lies just short of it, prints as $-2.67.
TEST(InstanceCreate, PriceWarningOnlyForASpotPriceThatReadsAsALargerPrice) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* spot;
        double max;
        const char* warning;  // the line without its colours, or nullptr for none
    } cases[] = {
        {"2.50", 2.0, "Warning: Max price $2.00/hr is below spot price 2.50/hr"},
        {"2.00", 2.0, nullptr},
        {"2.001", 2.0, "Warning: Max price $2.00/hr is below spot price 2.001/hr"},
        // The service's own form: one dollar sign, kept in the warning as it was sent.
        {"$2.50", 2.0, "Warning: Max price $2.00/hr is below spot price $2.50/hr"},
        {"$2.00", 2.0, nullptr},
        {"$1e1", 9.5, "Warning: Max price $9.50/hr is below spot price $1e1/hr"},
        // Whatever else is no price: no warning, and no error either.
        {"$$2.50", 2.0, nullptr},
        {"$ 2.50", 2.0, nullptr},
        {" 2.50", 2.0, nullptr},
        {"2.50$", 2.0, nullptr},
        {"-$2.50", -3.0, nullptr},
        {"USD 2.50", 2.0, nullptr},
        {"$", 2.0, nullptr},
        {"", 2.0, nullptr},
        {"1e1", 9.5, "Warning: Max price $9.50/hr is below spot price 1e1/hr"},
        {"INF", 1e300, "Warning: Max price $1"},
        {"nan", 2.0, nullptr},
        {"3", nan, nullptr},
        {"3", -inf, "Warning: Max price $-inf/hr is below spot price 3/hr"},
        {"-1", -2.675, "Warning: Max price $-2.67/hr is below spot price -1/hr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spot);
        std::string report = dry_run_report(plan(c.spot, c.max));
        auto at = report.find(kWarningStart);
        if (c.warning == nullptr) {
            EXPECT_EQ(at, std::string::npos) << report;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_EQ(report.substr(at - 1, 1), "\n");  // a blank line before it
        // Skips the 5-byte colour prefix and takes the rest of the line, which still ends with the
        // reset escape. starts_with lets the INF case check only "$1" of its very long printed
        // price.
        std::string line = report.substr(at + 5, report.find('\n', at) - at - 5);
        ASSERT_TRUE(line.ends_with("\x1b[0m"));
        EXPECT_TRUE(line.starts_with(c.warning)) << line;
    }
}

TEST(InstanceCreate, DryRunReportWithWinPriceAndCluster) {
    BidPlan p = plan("$9.60", 8);
    p.match.auction.lowest_allocated_price = "$8.10";
    p.cluster_fid = "clust_7";
    p.project.name = "ml\x1b]0;x\x07";  // service texts cannot reach the terminal raw
    // The ESC and BEL bytes in the project name each become U+FFFD. The Win Price and K8s Cluster
    // lines come from the two fields set above, and a $9.60 spot price against an $8 max brings
    // the warning.
    EXPECT_EQ(dry_run_report(p),
              "\nDry run - would create bid:\n"
              "  Name:           train\n"
              "  Project:        ml\uFFFD]0;x\uFFFD (proj_1)\n"
              "  Instance Type:  8xa100 (it_1)\n"
              "  Region:         us-west1-b\n"
              "  Max Price:      $8.00/hr\n"
              "  Num Instances:  2\n"
              "  K8s Cluster:    clust_7\n"
              "\nSpot Market:\n"
              "  Capacity:   4 instances\n"
              "  Spot Price: $9.60/hr\n"
              "  Win Price:  $8.10/hr\n"
              "\n\x1b[33mWarning: Max price $8.00/hr is below spot price $9.60/hr\x1b[0m\n"
              "\nConfiguration valid. No bid created (dry run).\n");
}

// Names use UTC seconds, and fractions are dropped rather than rounded, so the 999 ms case keeps
// second 59. The third case falls on a leap day.
TEST(InstanceCreate, GeneratedNamesUseUtcSeconds) {
    struct Case {
        system_clock::time_point when;
        const char* name;
    } cases[] = {
        {system_clock::time_point{}, "qcli-19700101-000000"},
        {system_clock::time_point{seconds{1767225599}} + 999ms, "qcli-20251231-235959"},
        {system_clock::time_point{seconds{1709210096}}, "qcli-20240229-123456"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generated_bid_name(c.when), c.name);
    }
}

}  // namespace
}  // namespace qcli
