/*
 * Checks from_json_text, which turns a JSON body into the API's record types and reports the first
 * failure with a message and the line and column where reading stopped. The reads helper erases
 * each target type, so one parameterized catalogue of broken bodies can run against any record,
 * with marked bodies giving the position each error must carry. The remaining tests cover what
 * must be accepted: unknown keys, null or missing optionals, records written as arrays, integer
 * limits, escapes, deep nesting under unknown keys, and the byte budget charged while values are
 * read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/byte_budget.hpp"
#include "core/heap_bytes.hpp"
#include "json_test_support.hpp"
#include "rest/from_json.hpp"
#include "rest/models.hpp"

namespace qcli {
namespace {

using testing::marked;

// Keeps only success or the JsonError and drops the parsed value, so readers of different types
// share the one std::function type that FailureCase holds.
template <typename T>
std::function<std::expected<void, JsonError>(std::string_view)> reads() {
    return [](std::string_view body) -> std::expected<void, JsonError> {
        auto value = from_json_text<T>(body);
        if (!value) {
            return std::unexpected(value.error());
        }
        return {};
    };
}

// One reader per record type that the catalogue breaks: lists for the top-level arrays, a single
// BidModel, and the two pages and the cluster read as objects.
const auto projects = reads<std::vector<ProjectModel>>();
const auto ssh_keys = reads<std::vector<NewSshKeyModel>>();
const auto teammates = reads<std::vector<TeammateResponse>>();
const auto instance_types = reads<std::vector<InstanceTypeModel>>();
const auto auctions = reads<std::vector<AuctionModel>>();
const auto bid = reads<BidModel>();
const auto bids_page = reads<GetBidsResponse>();
const auto instances_page = reads<GetInstancesResponse>();
const auto cluster = reads<KubernetesClusterModel>();

// Pieces of valid documents that the cases below break one field at a time.
const std::string kProject = R"({"fid":"p1","name":"one","created_at":"2024-01-01T00:00:00Z"})";
// One SSH key "k" and no volumes; the budget test relies on that single key.
const std::string kSpec = R"({"volumes":[],"ssh_keys":["k"]})";
// num_gpus is spliced in as a raw JSON token, so callers can pass 8.0, true or a quoted string to
// provoke type errors; the result is a one-element list.
std::string instance_type(std::string_view num_gpus) {
    return std::string(
               R"([{"fid":"t","name":"8x","num_cpus":1,"cpu_type":"c","ram_gb":2,"num_gpus":)") +
           std::string(num_gpus) +
           R"(,"gpu_type":"g","gpu_memory_gb":3,"gpu_socket":"s","local_storage_gb":4,"ib_count":5,"bridge_count":6}])";
}
// quantity, status and spec are inserted as raw tokens: a status string must carry its own quotes,
// and spec may hold a marker or null in place of a record.
std::string bid_with(std::string_view quantity, std::string_view status,
                     std::string_view spec = kSpec) {
    return std::string(
               R"({"fid":"b","name":"n","project":"p","created_by":"u","created_at":"c","limit_price":"$1.00","instance_quantity":)") +
           std::string(quantity) +
           R"(,"instance_type":"t","instances":[],"launch_specification":)" + std::string(spec) +
           R"(,"status":)" + std::string(status) + "}";
}
// A page holding one instance whose status token is inserted raw.
std::string instance_with(std::string_view status) {
    return std::string(
               R"({"data":[{"fid":"i","name":"n","project":"p","created_at":"c","created_by":"u","instance_type":"t","status":)") +
           std::string(status) + "}]}";
}

// Bodies are held as std::string so that cases can splice kProject or the helpers' output around
// the marker.
struct FailureCase {
    std::string name;
    std::function<std::expected<void, JsonError>(std::string_view)> read;
    std::string body;  // with the marker where the reader stops
    std::string message;
};

class RecordFailure : public ::testing::TestWithParam<FailureCase> {};

// The messages pin how numbers are shown: a token with a fraction, an exponent or a minus zero, or
// one too large for 64 bits, is read as floating point, so 2e3 shows as 2000.0, -0 as -0.0 and
// 2^64 as 18446744073709552000.0, each a type error against i32; an integer that fits 64 bits but
// not i32, such as 2147483648, is an invalid value instead.
TEST_P(RecordFailure, FailsTheWholeDocumentWithMessageAndPosition) {
    auto body = marked(GetParam().body);
    auto result = GetParam().read(body.text);
    ASSERT_FALSE(result) << body.text;
    EXPECT_EQ(result.error().message, GetParam().message) << body.text;
    EXPECT_EQ(result.error().line, body.line) << body.text;
    EXPECT_EQ(result.error().column, body.column) << body.text;
}

// The order of this list is the order in which the reader names the variants in its message.
const std::string kInstanceStatusList =
    "one of `STATUS_NEW`, `STATUS_CONFIRMED`, `STATUS_SCHEDULED`, `STATUS_INITIALIZING`, "
    "`STATUS_STARTING`, `STATUS_RUNNING`, `STATUS_STOPPING`, `STATUS_STOPPED`, "
    "`STATUS_TERMINATED`, `STATUS_RELOCATING`, `STATUS_PREEMPTING`, `STATUS_PREEMPTED`, "
    "`STATUS_REPLACED`, `STATUS_PAUSED`, `STATUS_ERROR`";

// Enumerations are read from a string or from an object holding one known variant mapped to null;
// a bare null or number fails as "expected value" one character in, an object with a second key
// fails at its comma, and an empty one after its brace. Records may also come as arrays of field
// values in declaration order: too few gives the expected count (3 for ProjectModel, 8 for
// AuctionModel, 13 for BidModel), and one too many fails as trailing characters one character into
// the extra value. A skipped unknown value is still checked for syntax. Each case is named after
// its name field.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, RecordFailure,
    ::testing::Values(
        // Missing and duplicate fields.
        FailureCase{"missing_first_in_declaration_order", projects, R"([{"created_at":"c"}‸])",
                    "missing field `fid`"},
        FailureCase{"missing_in_second_element", projects, "[" + kProject + ",\n {\"fid\":\"x\"}‸]",
                    "missing field `name`"},
        FailureCase{"missing_bool", ssh_keys,
                    R"([{"fid":"f","name":"n","project":"p","public_key":"k","created_at":"c"}‸])",
                    "missing field `required`"},
        FailureCase{
            "missing_region_before_capacity", auctions,
            R"([{"fid":"a","instance_type":"t","last_instance_price":"$1","adjustable_memory":true}‸])",
            "missing field `region`"},
        FailureCase{
            "missing_int", instance_types,
            R"([{"fid":"t","name":"8x","num_cpus":1,"cpu_type":"c","ram_gb":2,"num_gpus":8,"gpu_type":"g","gpu_memory_gb":3,"gpu_socket":"s","local_storage_gb":4,"bridge_count":6}‸])",
            "missing field `ib_count`"},
        FailureCase{"bid_reports_created_by_first", bid, R"({"fid":"b","name":"n","project":"p"}‸)",
                    "missing field `created_by`"},
        FailureCase{"bid_with_only_fid", bid, R"({"fid":"b"}‸)", "missing field `name`"},
        FailureCase{
            "instance_reports_created_at_first", instances_page,
            R"({"data":[{"fid":"i","name":"n","project":"p","instance_type":"t","status":"STATUS_NEW"}‸]})",
            "missing field `created_at`"},
        FailureCase{
            "instance_without_status", instances_page,
            R"({"data":[{"fid":"i","name":"n","project":"p","created_at":"c","created_by":"u","instance_type":"t"}‸]})",
            "missing field `status`"},
        FailureCase{"page_without_data", bids_page, R"({"next_cursor":"abc"}‸)",
                    "missing field `data`"},
        FailureCase{
            "cluster_reports_region_before_status", cluster,
            R"({"fid":"clust_1","project":"p","name":"n","created_at":"c","ssh_keys":[],"instances":[],"k8s_version":"1.29"}‸)",
            "missing field `region`"},
        FailureCase{"spec_without_volumes", bid, bid_with("1", R"("Open")", R"({"ssh_keys":[]}‸)"),
                    "missing field `volumes`"},
        FailureCase{"duplicate_known_key", projects, R"([{"fid":"a","name":"b","fid"‸:"c"}])",
                    "duplicate field `fid`"},
        FailureCase{"duplicate_after_null", teammates,
                    R"([{"id":"i","fid":"f","user_name":null,"user_name"‸:"x","project_ids":[]}])",
                    "duplicate field `user_name`"},
        FailureCase{"duplicate_escaped_key", projects, R"([{"fid":"a","\u0066id"‸:"c"}])",
                    "duplicate field `fid`"},
        // Wrong kinds.
        FailureCase{"null_required_string", projects,
                    R"([{"fid":"a","name":"b","created_at":null‸}])",
                    "invalid type: null, expected a string"},
        FailureCase{"integer_for_string", projects, R"([{"fid":5‸}])",
                    "invalid type: integer `5`, expected a string"},
        FailureCase{
            "string_for_bool", ssh_keys,
            R"([{"fid":"f","name":"n","project":"p","public_key":"k","created_at":"c","required":"true"‸}])",
            "invalid type: string \"true\", expected a boolean"},
        FailureCase{"null_list", teammates, R"([{"id":"i","fid":"f","project_ids":null‸}])",
                    "invalid type: null, expected a sequence"},
        FailureCase{"null_list_element", teammates,
                    R"([{"id":"i","fid":"f","project_ids":["a",null‸]}])",
                    "invalid type: null, expected a string"},
        FailureCase{"optional_of_wrong_kind", teammates,
                    R"([{"id":"i","fid":"f","email":false‸,"project_ids":[]}])",
                    "invalid type: boolean `false`, expected a string"},
        FailureCase{"object_for_list_body", projects, "‸{\"fid\":\"a\"}",
                    "invalid type: map, expected a sequence"},
        FailureCase{"array_for_string", projects, R"([{"fid":‸["a"]}])",
                    "invalid type: sequence, expected a string"},
        FailureCase{"number_for_record", projects, "[7‸]",
                    "invalid type: integer `7`, expected struct ProjectModel"},
        FailureCase{"string_for_record", bid, "\"b\\n\"‸",
                    "invalid type: string \"b\\n\", expected struct BidModel"},
        FailureCase{"null_nested_record", bid, bid_with("1", R"("Open")", "null‸"),
                    "invalid type: null, expected struct LaunchSpecificationModel"},
        FailureCase{"float_for_int", instance_types, instance_type("8.0‸"),
                    "invalid type: floating point `8.0`, expected i32"},
        FailureCase{"exponent_for_int", instance_types, instance_type("2e3‸"),
                    "invalid type: floating point `2000.0`, expected i32"},
        FailureCase{"negative_zero_for_int", instance_types, instance_type("-0‸"),
                    "invalid type: floating point `-0.0`, expected i32"},
        FailureCase{"beyond_64_bits_for_int", instance_types,
                    instance_type("18446744073709551616‸"),
                    "invalid type: floating point `18446744073709552000.0`, expected i32"},
        FailureCase{"bool_for_int", instance_types, instance_type("true‸"),
                    "invalid type: boolean `true`, expected i32"},
        FailureCase{"digits_string_for_int", instance_types, instance_type("\"8\"‸"),
                    "invalid type: string \"8\", expected i32"},
        // Out of range.
        FailureCase{"int_above_range", bid, bid_with("2147483648‸", R"("Open")"),
                    "invalid value: integer `2147483648`, expected i32"},
        FailureCase{"int_below_range", bid, bid_with("-2147483649‸", R"("Open")"),
                    "invalid value: integer `-2147483649`, expected i32"},
        FailureCase{"capacity_out_of_range", auctions,
                    R"([{"fid":"a","instance_type":"t","region":"r","capacity":3000000000‸}])",
                    "invalid value: integer `3000000000`, expected i32"},
        FailureCase{
            "memory_out_of_range", bid,
            bid_with("1", R"("Open")", R"({"volumes":[],"ssh_keys":[],"memory_gb":3000000000‸})"),
            "invalid value: integer `3000000000`, expected i32"},
        // Enumerations.
        FailureCase{"unknown_instance_status", instances_page, instance_with("\"STATUS_running\"‸"),
                    "unknown variant `STATUS_running`, expected " + kInstanceStatusList},
        FailureCase{"unknown_bid_status", bid, bid_with("1", "\"open\"‸"),
                    "unknown variant `open`, expected one of `Open`, `Allocated`, `Preempting`, "
                    "`Terminated`, `Paused`"},
        FailureCase{
            "unknown_cluster_status", cluster,
            R"({"fid":"c","project":"p","name":"n","region":"r","created_at":"c","ssh_keys":[],"instances":[],"status":"pending"‸,"k8s_version":"v"})",
            "unknown variant `pending`, expected one of `Pending`, `Available`, `Terminated`"},
        FailureCase{"null_status", instances_page, instance_with("n‸ull"), "expected value"},
        FailureCase{"number_status", bid, bid_with("1", "3‸"), "expected value"},
        FailureCase{"status_object_with_value", bid, bid_with("1", R"({"Open":1‸})"),
                    "invalid type: integer `1`, expected unit"},
        FailureCase{"status_object_unknown_name", bid, bid_with("1", R"({"Shut"‸:null})"),
                    "unknown variant `Shut`, expected one of `Open`, `Allocated`, `Preempting`, "
                    "`Terminated`, `Paused`"},
        FailureCase{"status_object_two_keys", bid, bid_with("1", R"({"Open":null‸,"Paused":null})"),
                    "expected value"},
        FailureCase{"status_empty_object", bid, bid_with("1", "{}‸"), "expected value"},
        // Array form.
        FailureCase{"array_form_too_short", projects, R"([["a","b"]‸])",
                    "invalid length 2, expected struct ProjectModel with 3 elements"},
        FailureCase{"array_form_empty", bid, "[]‸",
                    "invalid length 0, expected struct BidModel with 13 elements"},
        FailureCase{"array_form_seven_of_eight", auctions, R"([["a","t","r",1,"$1",null,true]‸])",
                    "invalid length 7, expected struct AuctionModel with 8 elements"},
        FailureCase{"array_form_too_long", projects, R"([["a","b","c","‸d"]])",
                    "trailing characters"},
        FailureCase{"array_form_trailing_comma", projects, R"([["a","b","c",]‸])",
                    "trailing comma"},
        FailureCase{"array_form_wrong_kind", projects, R"([["a",2‸,"c"]])",
                    "invalid type: integer `2`, expected a string"},
        // The whole body.
        FailureCase{"trailing_characters", projects, "[] x‸", "trailing characters"},
        FailureCase{"empty_body", bid, "‸", "EOF while parsing a value"},
        FailureCase{"end_for_string", projects, R"([{"fid": ‸)", "EOF while parsing a value"},
        FailureCase{"end_for_int", instance_types, R"([{"num_cpus":‸)",
                    "EOF while parsing a value"},
        FailureCase{"end_for_bool", ssh_keys, R"([{"required":‸)", "EOF while parsing a value"},
        FailureCase{"end_for_list", teammates, R"([{"project_ids":‸)", "EOF while parsing a value"},
        FailureCase{"end_for_nested_record", bid, R"({"launch_specification":‸)",
                    "EOF while parsing a value"},
        FailureCase{"end_for_status", bid, R"({"status":‸)", "EOF while parsing a value"},
        FailureCase{"end_in_status_object", bid, R"({"status":{‸)", "EOF while parsing a value"},
        FailureCase{"end_for_status_unit", bid, R"({"status":{"Open":‸)",
                    "EOF while parsing a value"},
        FailureCase{"end_after_status_unit", bid, R"({"status":{"Open":null‸)",
                    "EOF while parsing an object"},
        FailureCase{"malformed_under_unknown_key", projects, R"([{"x":[1,}‸],"fid":"a"}])",
                    "expected value"},
        FailureCase{"second_line_position", projects,
                    "[\n  {\"fid\": \"a\",\n   \"name\": 1‸, \"created_at\": \"c\"}]",
                    "invalid type: integer `1`, expected a string"},
        FailureCase{
            "third_bid_without_status", bids_page,
            R"({"data":[)" + bid_with("1", R"("Open")") + "," + bid_with("2", R"("Paused")") +
                R"(,{"fid":"b","name":"n","project":"p","created_by":"u","created_at":"c","limit_price":"$1","instance_quantity":1,"instance_type":"t","instances":[],"launch_specification":{"volumes":[],"ssh_keys":[]}}‸]})",
            "missing field `status`"}),
    [](const auto& info) { return info.param.name; });

// Unknown keys are skipped at any depth and may repeat, as "extra" does, since duplicates are
// refused only for known fields; a status may be an object with spaces around its key, and a null
// next_cursor reads as absent.
TEST(RecordReader, ReadsObjectFormWithUnknownKeysAndAbsentOptionals) {
    auto page = from_json_text<GetInstancesResponse>(R"(
      {"junk": {"a": [1, {"b": [[]]}], "c": "d"},
       "data": [
         {"fid":"i1","name":"node-1","project":"p","created_at":"c","created_by":"u",
          "instance_type":"t","status":"STATUS_RUNNING","region":null,"extra":1,"extra":2},
         {"fid":"i2","name":"node-2","project":"p","created_at":"c","created_by":"u",
          "instance_type":"t","status":{ "STATUS_PAUSED" : null },"ssh_destination":"1.2.3.4"}
       ],
       "next_cursor": null}
    )");
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->data.size(), 2u);
    EXPECT_FALSE(page->next_cursor);
    const auto& first = page->data[0];
    EXPECT_EQ(first.status, InstanceStatus::StatusRunning);
    // region is null and the other optionals are missing: both leave the optional empty.
    EXPECT_FALSE(first.region || first.bid || first.reservation || first.ssh_destination ||
                 first.private_ip);
    EXPECT_EQ(page->data[1].status, InstanceStatus::StatusPaused);
    EXPECT_EQ(page->data[1].ssh_destination, "1.2.3.4");
}

// Unlike required strings and lists, which refuse null in the catalogue, an optional such as
// user_name is simply left empty by null.
TEST(RecordReader, OptionalsAbsentWhenMissingOrNull) {
    auto team = from_json_text<std::vector<TeammateResponse>>(
        R"([{"id":"1","fid":"u1","project_ids":[]},)"
        R"( {"id":"2","fid":"u2","user_name":null,"email":"e","project_ids":["p"]}])");
    ASSERT_TRUE(team) << team.error().message;
    EXPECT_FALSE((*team)[0].user_name);
    EXPECT_TRUE((*team)[0].project_ids.empty());
    EXPECT_FALSE((*team)[1].user_name);
    EXPECT_EQ((*team)[1].email, "e");

    // network_type is not in the instance_type text, so it stays empty while num_gpus reads 8.
    auto types = from_json_text<std::vector<InstanceTypeModel>>(instance_type("8"));
    ASSERT_TRUE(types) << types.error().message;
    EXPECT_FALSE((*types)[0].network_type);
    EXPECT_EQ((*types)[0].num_gpus, 8);

    auto keys = from_json_text<std::vector<NewSshKeyModel>>(
        R"([{"fid":"f","name":"n","project":"p","public_key":"k","created_at":"c","required":true}])");
    ASSERT_TRUE(keys);
    EXPECT_TRUE((*keys)[0].required);
}

// An array record lists its fields in declaration order and must equal the same record written as
// an object.
TEST(RecordReader, ArrayFormReadsLikeTheObjectForm) {
    auto from_array =
        from_json_text<std::vector<ProjectModel>>(R"([["p1","one","2024-01-01T00:00:00Z"]])");
    auto from_object = from_json_text<std::vector<ProjectModel>>("[" + kProject + "]");
    ASSERT_TRUE(from_array && from_object);
    EXPECT_EQ(*from_array, *from_object);

    // Eight elements: capacity reads -1, since negatives within i32 are accepted, and the last
    // element fills default_image_version.
    auto auction =
        from_json_text<std::vector<AuctionModel>>(R"([["a","t","r",-1,"$1",null,true,"v"]])");
    ASSERT_TRUE(auction) << auction.error().message;
    EXPECT_EQ((*auction)[0].capacity, -1);
    EXPECT_FALSE((*auction)[0].lowest_allocated_price);
    EXPECT_EQ((*auction)[0].default_image_version, "v");
}

TEST(RecordReader, BidReadsLimitsOfItsIntegerAndDecodesEscapes) {
    // The minimum is written -2147483647 - 1 because the literal 2147483648 does not fit in int,
    // so -2147483648 would take a wider type and break the deduction of one pair type for the
    // whole initializer list.
    for (auto [text, value] :
         {std::pair{"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"-1", -1}}) {
        auto read = from_json_text<BidModel>(bid_with(text, R"("Allocated")"));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->instance_quantity, value);
        EXPECT_EQ(read->status, BidStatus::Allocated);
    }
    auto escaped = from_json_text<std::vector<ProjectModel>>(
        R"([{"fid":"a\"b\\c\/\u00e9\ud83d\ude00\t","name":"","created_at":"c"}])");
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)[0].fid, "a\"b\\c/é😀\t");
    EXPECT_EQ((*escaped)[0].name, "");
}

TEST(RecordReader, EmptyListsAndBodiesWithWhiteSpace) {
    // Whitespace before and after the body, including \r\n, is accepted.
    for (std::string_view body : {"[]", " [ ] \n", "\t[]\r\n"}) {
        auto read = from_json_text<std::vector<KubernetesClusterModel>>(body);
        ASSERT_TRUE(read) << body;
        EXPECT_TRUE(read->empty());
    }
    // A page needs only data; a missing next_cursor reads as absent.
    auto page = from_json_text<GetBidsResponse>(R"({"data":[]})");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->data.empty());
    EXPECT_FALSE(page->next_cursor);
}

// The unknown "deep" value nests a million arrays; skipping it must neither fail nor lose the
// fields that follow.
TEST(RecordReader, UnknownKeyMaySkipAMillionNestedBrackets) {
    constexpr std::size_t depth = 1'000'000;
    std::string body = R"([{"fid":"a","deep":)" + std::string(depth, '[') +
                       std::string(depth, ']') + R"(,"name":"b","created_at":"c"}])";
    auto read = from_json_text<std::vector<ProjectModel>>(body);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ((*read)[0].name, "b");
}

TEST(RecordReader, ClusterWithOptionalFieldsAbsentOrNull) {
    // The second cluster is an array of twelve values whose nulls fill optional fields; status
    // comes as an object for the first cluster and as a plain string for the second.
    auto read = from_json_text<std::vector<KubernetesClusterModel>>(R"([
      {"fid":"clust_1","project":"p","name":"n","region":"r","created_at":"c","ssh_keys":[],
       "instances":["i"],"status":{"Available":null},"k8s_version":"1.29"},
      ["clust_2","p","n","r","c",null,["k"],[],null,"Terminated",null,"1.30"]])");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].status, ClusterStatus::Available);
    EXPECT_FALSE((*read)[0].kube_host || (*read)[0].join_command || (*read)[0].deleted_at);
    EXPECT_EQ((*read)[1].status, ClusterStatus::Terminated);
    EXPECT_EQ((*read)[1].ssh_keys, std::vector<std::string>{"k"});
}

// What a document's values take is charged to the budget as they are read: a slot of every
// list at every depth and the characters of every text too long to live in its object, the
// last of it when the document ends. A document whose values outgrow the budget stops being
// read there, long before its end.
TEST(RecordReader, ChargesWhatTheValuesTakeAsTheyAreRead) {
    // kSpec gives each bid one SSH key, "k", and empty volume and instance lists, so a bid costs
    // its BidModel slot in data plus one string slot in ssh_keys, and "k" adds nothing for its
    // characters.
    const std::string bid_text = bid_with("1", R"("Open")");
    auto budget = std::make_shared<ByteBudget>(1 << 20);
    {
        // The charge lives only in this block, and its destruction gives back what it held, which
        // the check after the block relies on.
        BudgetCharge charge(budget);
        ASSERT_TRUE(from_json_text<GetBidsResponse>(
                        R"({"data":[)" + bid_text + "," + bid_text + "]}", {}, &charge)
                        .has_value());
        // Two bids in the page, each with one SSH key among what it launches.
        EXPECT_EQ(budget->held(), 2 * sizeof(BidModel) + 2 * sizeof(std::string));
        // The charge's own count matches what the shared budget holds, since it is the only charge
        // on that budget.
        EXPECT_EQ(charge.bytes(), budget->held());
    }
    // Given back with the charge that held the records.
    EXPECT_EQ(budget->held(), 0u);

    // Only the 100-character text is counted beyond its slot; "" and "short" add nothing for their
    // characters.
    const std::string long_text(100, 'x');
    BudgetCharge texts_charge(std::make_shared<ByteBudget>(1 << 20));
    auto texts = from_json_text<std::vector<std::string>>(R"(["","short",")" + long_text + R"("])",
                                                          {}, &texts_charge);
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts_charge.bytes(), 3 * sizeof(std::string) + heap_bytes((*texts)[2]));

    // A million empty texts: 3 MB of JSON, 32 MB once read.
    std::string fids = R"("")";
    // Builds 1,000,000 empty strings joined by commas, 3 bytes each after the first.
    for (int i = 1; i < 1'000'000; ++i) {
        fids += R"(,"")";
    }
    std::string bid = bid_text;
    // 14 is the length of "instances":[] (11 for the quoted name, 1 for the colon, 2 for the
    // brackets), so the empty list is replaced by the million texts.
    bid.replace(bid.find(R"("instances":[])"), 14, R"("instances":[)" + fids + "]");
    auto small = std::make_shared<ByteBudget>(1 << 20);
    BudgetCharge small_charge(small);
    auto read = from_json_text<BidModel>(bid, {}, &small_charge);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(small->spent());
    // The message names the budget in bytes: 1 << 20 is 1,048,576.
    EXPECT_EQ(read.error().message,
              "what was read takes more than the 1048576 bytes that may be held");
    // Some 32,768 texts in, within a step of the budget.
    EXPECT_LT(read.error().column, bid.find(fids) + 3 * 40'000);
}

}  // namespace
}  // namespace qcli
