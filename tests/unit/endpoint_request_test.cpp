/*
 * Tests how endpoint functions build requests and read responses: URL, query, headers and path
 * checks, and joining a listing page onto earlier items. Also tests how a response's Content-Type
 * is found and classified, and how query values are written. Each request test builds its config
 * with config_for and compares the whole URL, so the order of query pairs is part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include "rest/apis/instances_api.hpp"
#include "rest/apis/spot_api.hpp"
#include "rest/content_type.hpp"
#include "rest/query_values.hpp"

namespace qcli {
namespace {

ApiConfig config_for(std::string base) {
    // The third and fourth strings become the User-Agent and "Bearer" Authorization headers, as
    // the header test shows.
    return ApiConfig{std::move(base), std::string("qcli/0.1.0"), std::string("k"), nullptr};
}

// JSON-typed parameters (cursor, sort_by, sort_dir) are written as JSON first and then
// form-encoded. The cursor c "1" becomes "c \"1\"", then %22c+%5C%221%5C%22%22. Plain strings are
// only form-encoded: "us/east" becomes us%2Feast. Each list item is its own pair, and the empty
// list adds none.
TEST(EndpointRequest, InstancesQueryFollowsTheTableOrderWithEveryParameter) {
    auto request = get_instances_v2_instances_get_request(
        config_for("http://h"), JsonValue("c \"1\""), std::string("created_at"),
        SortDirection::Desc, "P", std::string("it 1"), std::string("us/east"),
        std::vector<std::string>{"STATUS_RUNNING", "STATUS_NEW"}, std::vector<std::string>{},
        std::vector<std::string>{"a", "b"}, std::vector<std::string>{"r"}, -5);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url,
              "http://h/v2/instances?next_cursor=%22c+%5C%221%5C%22%22&sort_by=%22created_at%22"
              "&sort_dir=%22desc%22&project=P&instance_type=it+1&region=us%2Feast"
              "&status_in=STATUS_RUNNING&status_in=STATUS_NEW&bid_fid_in=a&bid_fid_in=b"
              "&reservation_fid_in=r&limit=-5");
    EXPECT_EQ(request->method, "GET");
}

TEST(EndpointRequest, AbsentParametersAreNotSentButAnEmptyRequiredOneIs) {
    auto request = get_instances_v2_instances_get_request(
        config_for("http://h/"), std::nullopt, std::nullopt, std::nullopt, "", std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://h//v2/instances?project=");

    auto bids = get_bids_v2_spot_bids_get_request(
        config_for("http://h"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(bids);
    EXPECT_EQ(bids->url, "http://h/v2/spot/bids");
}

// An object cursor is written as compact JSON, {"k":1}, before encoding. Here status is quoted as
// JSON, while name is sent as plain text with "+" for its space.
TEST(EndpointRequest, BidsQueryFollowsTheTableOrderWithEveryParameter) {
    JsonValue::Object cursor_object;
    cursor_object.emplace("k", JsonValue(1));
    auto request = get_bids_v2_spot_bids_get_request(
        config_for("http://h"), JsonValue(cursor_object), std::string("name"), SortDirection::Asc,
        std::string("P"), std::string("T"), std::string("R"), std::string("Open"),
        std::string("my bid"), 7);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url,
              "http://h/v2/spot/bids?next_cursor=%7B%22k%22%3A1%7D&sort_by=%22name%22"
              "&sort_dir=%22asc%22&project=P&instance_type=T&region=R&status=%22Open%22"
              "&name=my+bid&limit=7");
}

// The path parameter is form-encoded into its segment ("b 1" becomes b+1). Headers keep their
// order, and a config without agent or key adds none.
TEST(EndpointRequest, HeadersComeFromTheConfigurationWhenPresent) {
    auto request = get_bid_v2_spot_bids_bid_fid_get_request(config_for("http://h"), "b 1");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://h/v2/spot/bids/b+1");
    ASSERT_EQ(request->headers.size(), 2u);
    EXPECT_EQ(request->headers[0].name, "User-Agent");
    EXPECT_EQ(request->headers[0].value, "qcli/0.1.0");
    EXPECT_EQ(request->headers[1].name, "Authorization");
    EXPECT_EQ(request->headers[1].value, "Bearer k");

    ApiConfig bare{"http://h", std::nullopt, std::nullopt, nullptr};
    auto plain = get_bid_v2_spot_bids_bid_fid_get_request(bare, "b");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->headers.empty());
}

// Only "", "." and ".." are refused, with a Builder error, since they would not name a segment of
// their own.
TEST(EndpointRequest, PathParametersThatLeaveTheEndpointAreRefused) {
    for (std::string_view fid : {"", ".", ".."}) {
        auto request = cancel_bid_v2_spot_bids_bid_fid_delete_request(config_for("http://h"), fid);
        ASSERT_FALSE(request) << fid;
        EXPECT_EQ(request.error().kind, HttpError::Kind::Builder);
    }
    // Anything else is encoded into one segment.
    auto dots = cancel_bid_v2_spot_bids_bid_fid_delete_request(config_for("http://h"), "...");
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->url, "http://h/v2/spot/bids/...");
}

// A page of a listing is read after the items of the pages before it, which come first.
TEST(EndpointResponse, PageItemsFollowTheEarlierOnes) {
    // Wraps a body in a 200 response with a JSON content type.
    auto page = [](std::string body) {
        return HttpOutcome(HttpResponse{200, {{"Content-Type", "application/json"}}, body});
    };
    std::vector<InstanceModel> earlier(2);
    earlier[0].fid = "inst_a";
    earlier[1].fid = "inst_b";
    auto read = get_instances_v2_instances_get_response(
        page(R"({"data":[{"fid":"inst_c","name":"c","project":"p","created_at":"t",)"
             R"("created_by":"u","instance_type":"it","bid":"b","status":"STATUS_RUNNING"}],)"
             R"("next_cursor":"n"})"),
        earlier);
    ASSERT_TRUE(read.has_value()) << debug_text(read.error());
    ASSERT_EQ(read->data.size(), 3u);
    EXPECT_EQ(read->data[0].fid, "inst_a");
    EXPECT_EQ(read->data[1].fid, "inst_b");
    EXPECT_EQ(read->data[2].fid, "inst_c");
    EXPECT_EQ(read->next_cursor, "n");

    // A key given twice still fails the page rather than joining its two lists.
    auto twice = get_bids_v2_spot_bids_get_response(page(R"({"data":[],"data":[]})"), {});
    EXPECT_FALSE(twice.has_value());
}

// Matching is case-sensitive, and an empty type is Unsupported. The unsupported field holds the
// input text only when the kind is Unsupported; otherwise it is empty.
TEST(ContentType, ClassifiesByteForByte) {
    using K = ContentKind::Kind;
    struct Case {
        std::string_view text;
        K kind;
    };
    const Case cases[] = {
        {"application/json", K::Json},          {"application/json; charset=utf-8", K::Json},
        {"application/problem+json", K::Json},  {"applicationjson", K::Json},
        {"application/jso", K::Unsupported},    {"APPLICATION/JSON", K::Unsupported},
        {"application/xml", K::Unsupported},    {"text/plain", K::Text},
        {"text/plain; charset=utf-8", K::Text}, {"text/plai", K::Unsupported},
        {"Text/plain", K::Unsupported},         {"", K::Unsupported},
    };
    for (const auto& c : cases) {
        ContentKind kind = classify_content_type(c.text);
        EXPECT_EQ(kind.kind, c.kind) << c.text;
        EXPECT_EQ(kind.unsupported, c.kind == K::Unsupported ? c.text : "") << c.text;
    }
}

// With no header the type is application/octet-stream. The header name matches in any case, and
// only the first match counts. A tab in its value is kept, but a control byte such as \x01 makes
// the answer the octet-stream default; later headers are not consulted.
TEST(ContentType, OnlyAVisibleFirstHeaderCounts) {
    HttpResponse response;
    EXPECT_EQ(response_content_type(response), "application/octet-stream");
    response.headers = {{"X", "y"}, {"CONTENT-TYPE", "text/plain\tx"}, {"content-type", "a/b"}};
    EXPECT_EQ(response_content_type(response), "text/plain\tx");
    response.headers = {{"Content-Type", "application/json\x01"}, {"content-type", "a/b"}};
    EXPECT_EQ(response_content_type(response), "application/octet-stream");
}

TEST(QueryValues, JsonValuesCarryTheirQuotes) {
    EXPECT_EQ(json_query_value(std::string_view("abc")), "\"abc\"");
    EXPECT_EQ(json_query_value(std::string_view("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(json_query_value(SortDirection::Desc), "\"desc\"");
    EXPECT_EQ(json_query_value(JsonValue(5)), "5");
    EXPECT_TRUE(list_query_pairs("k", {}).empty());
    auto pairs = list_query_pairs("bid_fid_in", {"a", "b"});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>("bid_fid_in", "b")));
}

}  // namespace
}  // namespace qcli
