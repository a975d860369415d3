#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug_string.hpp"
#include "core/debug_text.hpp"
#include "core/json_reader.hpp"
#include "rest/api_error.hpp"
#include "rest/from_json.hpp"
#include "rest/models.hpp"

namespace qcli {
namespace {

TEST(DebugString, EscapesQuotesBackslashesAndWhatCannotBeSeen) {
    struct Case {
        std::string text;
        std::string shown;
    };
    for (const auto& [text, shown] : std::vector<Case>{
             {"plain 'single' quotes", R"("plain 'single' quotes")"},
             {"a\"b\\c", R"("a\"b\\c")"},
             {"\t\n\r", R"("\t\n\r")"},
             {std::string("\0x", 2), R"("\0x")"},
             {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
             {"\xc2\x85", R"("\u{85}")"},        // NEL, a C1 control
             {"\xc2\xa0", R"("\u{a0}")"},        // no-break space
             {"\xe2\x80\x8b", R"("\u{200b}")"},  // zero-width space
             {"\xe2\x80\xa8", R"("\u{2028}")"},  // line separator
             {"\xef\xbb\xbf", R"("\u{feff}")"},  // byte order mark
             {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
              "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
         }) {
        EXPECT_EQ(debug_string(text), shown) << text;
    }
}

TEST(DebugText, RecordsListsOptionalsAndEnums) {
    ProjectModel project{"p\"1", "one", "2024"};
    EXPECT_EQ(debug_text(project),
              R"(ProjectModel { fid: "p\"1", name: "one", created_at: "2024" })");
    EXPECT_EQ(debug_text(std::vector<ProjectModel>{project, {"p2", "", ""}}),
              R"([ProjectModel { fid: "p\"1", name: "one", created_at: "2024" }, )"
              R"(ProjectModel { fid: "p2", name: "", created_at: "" }])");
    EXPECT_EQ(debug_text(std::vector<ProjectModel>{}), "[]");

    LaunchSpecificationModel spec;
    spec.ssh_keys = {"k1", "k2"};
    spec.memory_gb = -3;
    EXPECT_EQ(
        debug_text(spec),
        R"(LaunchSpecificationModel { volumes: [], ssh_keys: ["k1", "k2"], )"
        R"(startup_script: None, kubernetes_cluster: None, image_version: None, memory_gb: Some(-3) })");

    EXPECT_EQ(debug_text(InstanceStatus::StatusInitializing), "StatusInitializing");
    EXPECT_EQ(debug_text(InstanceStatus::StatusError), "StatusError");
    EXPECT_EQ(instance_status_wire_name(InstanceStatus::StatusNew), "STATUS_NEW");
    EXPECT_EQ(bid_status_name(BidStatus::Preempting), "Preempting");
    EXPECT_EQ(cluster_status_name(ClusterStatus::Available), "Available");
    EXPECT_TRUE(InstanceStatus::StatusRunning < InstanceStatus::StatusStopping);
}

TEST(DebugText, GenericValues) {
    auto value = parse_json_text(
        R"({"b": null, "a": [true, 1.5, -3, 3.0, 1e20, "x\ny"], "c": {}, "d": []})");
    ASSERT_TRUE(value);
    EXPECT_EQ(debug_text(*value),
              R"(Object {"a": Array [Bool(true), Number(1.5), Number(-3), Number(3.0), )"
              R"(Number(1e20), String("x\ny")], "b": Null, "c": Object {}, "d": Array []})");
}

template <typename E>
std::string response_error_text(std::uint16_t status, std::string body) {
    auto entity = read_error_entity<E>(body);
    return debug_text(ApiError<E>::response({status, std::move(body), std::move(entity)}));
}

TEST(ApiErrorText, ResponseErrorsShowStatusBodyAndEntity) {
    EXPECT_EQ(
        response_error_text<GetBidV2SpotBidsBidFidGetError>(404, R"({"detail":"Not found"})"),
        R"(ResponseError(ResponseContent { status: 404, content: "{\"detail\":\"Not found\"}", )"
        R"(entity: Some(UnknownValue(Object {"detail": String("Not found")})) }))");

    std::string validation = R"({"detail":[{"loc":["body",0],"msg":"m","type":"t","input":{}}]})";
    EXPECT_EQ(
        response_error_text<CreateBidV2SpotBidsPostError>(422, validation),
        R"(ResponseError(ResponseContent { status: 422, content: )" + debug_string(validation) +
            R"(, entity: Some(Status422(HttpValidationError { detail: Some([ValidationError { )"
            R"(loc: [String("body"), Integer(0)], msg: "m", type: "t" }]) })) }))");

    EXPECT_EQ(response_error_text<GetBidsV2SpotBidsGetError>(500, R"({"message":"x"})"),
              R"(ResponseError(ResponseContent { status: 500, content: "{\"message\":\"x\"}", )"
              R"(entity: Some(Status422(HttpValidationError { detail: None })) }))");
    EXPECT_EQ(response_error_text<GetProjectsV2ProjectsGetError>(500, R"({"message":"x"})"),
              R"(ResponseError(ResponseContent { status: 500, content: "{\"message\":\"x\"}", )"
              R"(entity: Some(UnknownValue(Object {"message": String("x")})) }))");

    EXPECT_EQ(response_error_text<GetBidsV2SpotBidsGetError>(
                  502, "<html>\r\n<body>Bad \"gateway\"</body>\n</html>\n"),
              R"(ResponseError(ResponseContent { status: 502, content: )"
              R"("<html>\r\n<body>Bad \"gateway\"</body>\n</html>\n", entity: None }))");
}

TEST(ApiErrorText, ErrorBodiesPickTheirVariant) {
    struct Case {
        std::string body;
        std::string entity;  // debug text of the two-variant enum's entity, or empty for none
    };
    for (
        const auto& [body, entity] : std::vector<Case>{
            {"[]", "UnknownValue(Array [])"},
            {"[null]", "Status422(HttpValidationError { detail: None })"},
            {R"([[]])", "Status422(HttpValidationError { detail: Some([]) })"},
            {R"([[]] )", "Status422(HttpValidationError { detail: Some([]) })"},
            {"[null, null]", "UnknownValue(Array [Null, Null])"},
            {R"({"detail":null})", "Status422(HttpValidationError { detail: None })"},
            {R"({"detail":"x"})", R"(UnknownValue(Object {"detail": String("x")}))"},
            {R"({"detail":[],"detail":[]})", R"(UnknownValue(Object {"detail": Array []}))"},
            {R"({"detail":[[["a",-2147483648],"m","t"]]})",
             R"(Status422(HttpValidationError { detail: Some([ValidationError { loc: [String("a"), Integer(-2147483648)], msg: "m", type: "t" }]) }))"},
            {R"({"detail":[{"loc":[1.5],"msg":"m","type":"t"}]})",
             R"(UnknownValue(Object {"detail": Array [Object {"loc": Array [Number(1.5)], "msg": String("m"), "type": String("t")}]}))"},
            {R"({"detail":[{"loc":[2147483648],"msg":"m","type":"t"}]})",
             R"(UnknownValue(Object {"detail": Array [Object {"loc": Array [Number(2147483648)], "msg": String("m"), "type": String("t")}]}))"},
            {R"({"detail":[{"loc":[],"msg":"m"}]})",
             R"(UnknownValue(Object {"detail": Array [Object {"loc": Array [], "msg": String("m")}]}))"},
            {R"({"b":null,"a":null})", "Status422(HttpValidationError { detail: None })"},
            {"\"text\"", R"(UnknownValue(String("text")))"},
            {"7", "UnknownValue(Number(7))"},
            {"", ""},
            {"{} x", ""},
            {"<html>", ""},
            {std::string(200, '[') + std::string(200, ']'), ""},
        }) {
        auto read = read_error_entity<GetInstancesV2InstancesGetError>(body);
        EXPECT_EQ(read ? debug_text(*read) : "", entity) << body;
    }
    auto sorted =
        read_error_entity<GetAuctionsV2SpotAvailabilityGetError>(R"({"b":null,"a":null})");
    ASSERT_TRUE(sorted);
    EXPECT_EQ(debug_text(*sorted), R"(UnknownValue(Object {"a": Null, "b": Null}))");
}

TEST(ApiErrorText, JsonErrorsAreEscapedAgainInsideTheirDebugText) {
    auto failed = from_json_text<std::vector<InstanceTypeModel>>(R"([{"num_cpus":"q\"\n"}])");
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        debug_text(ApiError<GetInstanceTypesV2InstanceTypesGetError>::json(failed.error())),
        R"(Json(Error("invalid type: string \"q\\\"\\n\", expected i32", line: 1, column: 20)))");

    JsonError content_type{
        "Received `text/plain` content type response that cannot be converted to "
        "`models::GetBidsResponse`",
        0, 0};
    EXPECT_EQ(debug_text(ApiError<GetBidsV2SpotBidsGetError>::json(content_type)),
              "Json(Error(\"Received `text/plain` content type response that cannot be converted "
              "to `models::GetBidsResponse`\", line: 0, column: 0))");

    EXPECT_EQ(debug_text(ApiError<GetBidsV2SpotBidsGetError>::transport("request failed")),
              "Transport(request failed)");
    EXPECT_EQ(debug_text(ApiError<GetBidsV2SpotBidsGetError>{IoError{"broken pipe"}}),
              "Io(broken pipe)");
}

}  // namespace
}  // namespace qcli
