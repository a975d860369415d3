#include "rest/create_bid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rest/from_json.hpp"
#include "rest/models.hpp"

namespace qcli {
namespace {

TEST(CreateBid, LimitPriceRoundsTheExactBinaryValueTiesToEven) {
    struct Case {
        double price;
        std::string_view text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [price, text] : {
             Case{8, "$8.00"},
             Case{7.999, "$8.00"},
             Case{2.5, "$2.50"},
             Case{0.125, "$0.12"},  // an exact tie: to the even digit
             Case{0.375, "$0.38"},
             Case{1.005, "$1.00"},  // stored just below 1.005
             Case{0.015, "$0.01"},  // stored just below 0.015
             Case{0.005, "$0.01"},  // stored just above 0.005
             Case{-1.5, "$-1.50"},
             Case{-0.0, "$-0.00"},
             Case{0, "$0.00"},
             Case{1e15, "$1000000000000000.00"},
             Case{nan, "$NaN"},
             Case{-nan, "$NaN"},
             Case{inf, "$inf"},
             Case{-inf, "$-inf"},
         }) {
        EXPECT_EQ(limit_price_text(price), text) << price;
    }
}

TEST(CreateBid, BodyIsCompactWithTheKeysInOrder) {
    auto with_cluster = build_create_bid_request("P", "R", "T", 8, 2, "N", {"K1", "K2"}, "C");
    EXPECT_EQ(create_bid_request_body(with_cluster),
              R"({"project":"P","region":"R","instance_type":"T","limit_price":"$8.00",)"
              R"("instance_quantity":2,"name":"N","launch_specification":)"
              R"({"volumes":[],"ssh_keys":["K1","K2"],"kubernetes_cluster":"C"}})");

    auto without = build_create_bid_request("P", "R", "T", 0.125, -1, "N", {}, std::nullopt);
    EXPECT_EQ(create_bid_request_body(without),
              R"({"project":"P","region":"R","instance_type":"T","limit_price":"$0.12",)"
              R"("instance_quantity":-1,"name":"N","launch_specification":)"
              R"({"volumes":[],"ssh_keys":[]}})");
}

TEST(CreateBid, TextsAreWrittenAsJsonStrings) {
    auto request = build_create_bid_request("p", "r", "t", 1, 1, "q\"b\\s\x01\t\u00e9\u65e5",
                                            {"k\n"}, std::nullopt);
    auto body = create_bid_request_body(request);
    EXPECT_NE(body.find(R"("name":"q\"b\\s\u0001\té日")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("ssh_keys":["k\n"])"), std::string::npos) << body;
}

TEST(CreateBid, LaunchSpecificationReadBackIsWrittenWithTheSameKeys) {
    auto spec = from_json_text<BidModel>(
        R"({"fid":"b","name":"n","project":"p","created_by":"u","created_at":"c",)"
        R"("limit_price":"$1","instance_quantity":1,"instance_type":"t","instances":[],)"
        R"("launch_specification":{"ssh_keys":["k"],"volumes":["v"],"memory_gb":null},)"
        R"("status":"Open"})");
    ASSERT_TRUE(spec) << spec.error().message;
    std::string out;
    to_json(spec->launch_specification, out);
    EXPECT_EQ(out, R"({"volumes":["v"],"ssh_keys":["k"]})");

    LaunchSpecificationModel full{{}, {"k"}, "s", "c", "i", 64};
    out.clear();
    to_json(full, out);
    EXPECT_EQ(out,
              R"({"volumes":[],"ssh_keys":["k"],"startup_script":"s","kubernetes_cluster":"c",)"
              R"("image_version":"i","memory_gb":64})");
}

}  // namespace
}  // namespace qcli
