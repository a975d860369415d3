/*
 * Tests for the helpers that turn bid, instance and cluster data into text: relative ages,
 * coloured status words, rounded tables, one-line bid choices, joined commands and JSON objects.
 * Each test builds small models by hand, mostly through the `instance` and `fetched` helpers. It
 * passes them through the builders, for example `node_rows` then `build_node_table` then
 * `apply_rounded_style`, and compares the whole rendered string. Several cases check that an
 * escape byte inside a name becomes U+FFFD, while the colour codes made by `colored_bid_status`
 * pass through unchanged.
 */
#include <gtest/gtest.h>

#include "commands/shared/age.hpp"
#include "commands/shared/bid_status_text.hpp"
#include "commands/shared/bids.hpp"
#include "commands/shared/instances.hpp"
#include "commands/shared/node_row.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/table_rows.hpp"
#include "core/json_writer.hpp"

namespace qcli {
namespace {

using namespace std::chrono;

// Ages are floored, never rounded. Under an hour they show minutes, under a day hours and minutes,
// and beyond that days and hours. For example, 2 days 5 h 7 min drops the minutes and gives "2d 5h
// ago", and 59.9 s is still "0m ago".
TEST(FormatAge, Boundaries) {
    // A fixed instant equal to the stamp text read as UTC, so each case's "now" lies exactly `age`
    // after the stamp.
    const auto stamp = sys_days(2024y / May / 1) + 10h;
    struct Case {
        system_clock::duration age;
        const char* text;
    } cases[] = {
        {0s, "0m ago"},
        {59s, "0m ago"},
        {59900ms, "0m ago"},
        {60s, "1m ago"},
        {3599s, "59m ago"},
        {3600s, "1h 0m ago"},
        {86399s, "23h 59m ago"},
        {86400s, "1d 0h ago"},
        {days(2) + 5h + 7min, "2d 5h ago"},
        {days(400) + 23h + 59min, "400d 23h ago"},
        {-1s, "in the future"},
        {-500ms, "0m ago"},  // less than a whole second ahead counts as now
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_age("2024-05-01T10:00:00Z", stamp + c.age), c.text);
    }
    // The same instant written with an offset has the same age.
    EXPECT_EQ(format_age("2024-05-01T12:00:00+02:00", stamp + 3h + 5min), "3h 5m ago");
    // The stamp's fraction counts. Now is 61 s after the whole second, so the age is 60.1 s, which
    // floors to "1m ago".
    EXPECT_EQ(format_age("2024-05-01T10:00:00.9Z", stamp + 61s), "1m ago");
}

TEST(FormatAge, TextsThatAreNoTimeStamps) {
    // A bare date, free text, an empty string and an out-of-range offset of 24 hours all fall back
    // to the same text.
    for (const char* text : {"", "yesterday", "2024-05-01", "2024-05-01T10:00:00+24:00"}) {
        EXPECT_EQ(format_age(text, system_clock::now()), "unknown age") << text;
    }
}

// Standard ANSI SGR colours (33 yellow, 32 green, 31 red, 35 magenta), each closed by the reset
// code; Open and Preempting share yellow.
TEST(ColoredBidStatus, OneColourPerStatus) {
    EXPECT_EQ(colored_bid_status(BidStatus::Open), "\x1b[33mOpen\x1b[0m");
    EXPECT_EQ(colored_bid_status(BidStatus::Allocated), "\x1b[32mAllocated\x1b[0m");
    EXPECT_EQ(colored_bid_status(BidStatus::Preempting), "\x1b[33mPreempting\x1b[0m");
    EXPECT_EQ(colored_bid_status(BidStatus::Terminated), "\x1b[31mTerminated\x1b[0m");
    EXPECT_EQ(colored_bid_status(BidStatus::Paused), "\x1b[35mPaused\x1b[0m");
}

// Sets only name, SSH destination, private IP and status; every other field keeps its default.
InstanceModel instance(std::string name, std::optional<std::string> ssh,
                       std::optional<std::string> ip, InstanceStatus status) {
    InstanceModel m;
    m.name = std::move(name);
    m.ssh_destination = std::move(ssh);
    m.private_ip = std::move(ip);
    m.status = status;
    return m;
}

// The third name carries an escape byte, and both of its address texts are empty rather than
// absent.
TEST(NodeRows, NumberTheInstancesAndFillTheirCells) {
    std::vector<InstanceModel> instances = {
        instance("n-0", "1.2.3.4", "10.0.0.1", InstanceStatus::StatusRunning),
        instance("n-1", std::nullopt, std::nullopt, InstanceStatus::StatusNew),
        instance("n\x1b[2J-2", "", "", InstanceStatus::StatusError),
    };
    Table table = build_node_table(node_rows(instances));
    EXPECT_EQ(apply_rounded_style(table, RoundedStyle{}).render(),
              "╭───┬─────────┬───────────────┬────────────────┬────────────╮\n"
              "│ # │ Name    │ Status        │ SSH            │ Private IP │\n"
              "├───┼─────────┼───────────────┼────────────────┼────────────┤\n"
              "│ 0 │ n-0     │ StatusRunning │ ubuntu@1.2.3.4 │ 10.0.0.1   │\n"
              "│ 1 │ n-1     │ StatusNew     │ -              │ -          │\n"
              "│ 2 │ n\uFFFD[2J-2 │ StatusError   │ ubuntu@        │            │\n"
              "╰───┴─────────┴───────────────┴────────────────┴────────────╯");
}

TEST(TableRows, BidTableWithAColouredStatusCell) {
    std::vector<BidRow> rows = {
        {"train-1", "8xH100", "us-west1-b", colored_bid_status(BidStatus::Allocated), "2/2", "ana",
         "1d 0h ago"},
        {"dev", "A100", "eu", colored_bid_status(BidStatus::Open), "0/1", "bo", "5m ago"},
    };
    Table table = build_bid_table(rows);
    // The Status column is 9 wide, the length of "Allocated". The colour codes add no width, so
    // "Open" gets 5 padding blanks after its reset code.
    EXPECT_EQ(apply_rounded_style(table, RoundedStyle{}).render(),
              "╭─────────┬───────────────┬────────────┬───────────┬───────────┬────────────┬"
              "───────────╮\n"
              "│ Name    │ Instance Type │ Region     │ Status    │ Instances │ Created By │ "
              "Age       │\n"
              "├─────────┼───────────────┼────────────┼───────────┼───────────┼────────────┼"
              "───────────┤\n"
              "│ train-1 │ 8xH100        │ us-west1-b │ \x1b[32mAllocated\x1b[0m │ 2/2       │ "
              "ana        │ 1d 0h ago │\n"
              "│ dev     │ A100          │ eu         │ \x1b[33mOpen\x1b[0m      │ 0/1       │ "
              "bo         │ 5m ago    │\n"
              "╰─────────┴───────────────┴────────────┴───────────┴───────────┴────────────┴"
              "───────────╯");
}

TEST(TableRows, EveryRecordHasItsHeaders) {
    // The first row of any table is its header.
    auto header = [](Table table) { return table.rows().front(); };
    using H = std::vector<std::string>;
    EXPECT_EQ(header(build_cluster_table({})),
              (H{"Name", "Project", "Region", "Status", "Active", "Age"}));
    EXPECT_EQ(header(build_instance_type_table({})),
              (H{"Name", "FID", "GPUs", "Region", "Capacity", "Spot Price", "Win Price"}));
    EXPECT_EQ(header(build_instance_type_wide_table({})),
              (H{"Name", "FID", "GPU Type", "GPU Count", "GPU Mem", "RAM", "Region", "Capacity",
                 "Spot Price", "Win Price"}));
    Table empty = build_instance_type_table({});
    // A table with no data rows ends at the header separator, with no bottom border.
    EXPECT_EQ(apply_rounded_style(empty, RoundedStyle{}).render(),
              "╭──────┬─────┬──────┬────────┬──────────┬────────────┬───────────╮\n"
              "│ Name │ FID │ GPUs │ Region │ Capacity │ Spot Price │ Win Price │\n"
              "├──────┼─────┼──────┼────────┼──────────┼────────────┼───────────┤");
    // Data rows follow the header with their cells in the order given.
    Table clusters = build_cluster_table({{"c", "p", "r", "Available", "1/2", "0m ago"}});
    EXPECT_EQ(clusters.rows().back(), (H{"c", "p", "r", "Available", "1/2", "0m ago"}));
}

TEST(BidChoiceLine, NameTypeRegionStatusAndCounts) {
    BidModel bid;
    bid.name = "train";
    bid.instance_type = "it_8xa100";
    bid.region = "us-west1-b";
    bid.status = BidStatus::Allocated;
    bid.instances = {"i1", "i2"};
    bid.instance_quantity = 4;
    // Counts are the number of listed instances over `instance_quantity`, here 2 of 4.
    EXPECT_EQ(bid_choice_line(bid), "train | it_8xa100 | us-west1-b | Allocated | 2/4");
    bid.region.reset();
    bid.name = "tr\x1b[31main";
    bid.status = BidStatus::Terminated;
    bid.instances.clear();
    // An absent region shows "-", the escape in the name becomes U+FFFD, and an empty instance
    // list gives 0/4.
    EXPECT_EQ(bid_choice_line(bid), "tr\uFFFD[31main | it_8xa100 | - | Terminated | 0/4");
}

// Pairs an instance with the project "proj_1", the form that `instances_of` searches.
InstancePair fetched(std::string fid, std::string name) {
    InstanceModel m =
        instance(std::move(name), std::nullopt, std::nullopt, InstanceStatus::StatusRunning);
    m.fid = std::move(fid);
    return {m, "proj_1"};
}

TEST(BidJsonFields, NineKeysAndNullForNoRegion) {
    BidModel bid;
    bid.fid = "bid_1";
    bid.name = "train";
    bid.project = "proj_1";
    bid.created_by = "usr_1";
    bid.created_at = "2026-01-02T03:04:05Z";
    bid.limit_price = "$8.00";
    bid.instance_quantity = 2;
    bid.instance_type = "it_1";
    bid.instances = {"inst_1"};
    bid.status = BidStatus::Open;
    // Only nine keys appear, so `created_by` and `instances` are left out, and the keys print in
    // alphabetical order. The unset region prints as null.
    EXPECT_EQ(to_pretty_json(JsonValue(bid_json_fields(bid))),
              "{\n"
              "  \"created_at\": \"2026-01-02T03:04:05Z\",\n"
              "  \"fid\": \"bid_1\",\n"
              "  \"instance_quantity\": 2,\n"
              "  \"instance_type\": \"it_1\",\n"
              "  \"limit_price\": \"$8.00\",\n"
              "  \"name\": \"train\",\n"
              "  \"project\": \"proj_1\",\n"
              "  \"region\": null,\n"
              "  \"status\": \"Open\"\n"
              "}");
}

TEST(JoinedCommand, SeparatesWordsWithSingleBlanks) {
    EXPECT_EQ(joined_command({}), "");
    EXPECT_EQ(joined_command({"echo", "a b", "-x"}), "echo a b -x");
    // Words are joined without quoting, so an empty first word leaves a leading blank and "a b"
    // cannot be told from two words.
    EXPECT_EQ(joined_command({"", "x"}), " x");
}

TEST(InstancesOf, KeepsTheServicesOrderOfTheListedFids) {
    std::vector<InstancePair> project = {
        fetched("i3", "c"), fetched("i1", "a"),       fetched("x", "other"),
        fetched("i2", "b"), fetched("i1", "a-again"), fetched("I2", "case"),
    };
    std::vector<std::string> names;
    // The walk follows the project list and keeps each entry whose fid is listed. "gone" matches
    // nothing, "x" is not listed, and "I2" fails because fids match case-sensitively. The result
    // is c(i3), a(i1), b(i2), a-again(i1).
    for (const InstanceModel& m : instances_of(project, {"i2", "i1", "gone", "i1", "i3"})) {
        names.push_back(m.name);
    }
    // The bid's own order and its repeats play no part; an instance listed twice stays twice.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b", "a-again"}));
    // An empty side on either input yields nothing.
    EXPECT_TRUE(instances_of(project, {}).empty());
    EXPECT_TRUE(instances_of({}, {"i1"}).empty());
}

TEST(InstanceJson, SevenKeysWithNullsForAbsentTexts) {
    InstanceModel m = instance("n-0", std::nullopt, "", InstanceStatus::StatusStarting);
    m.fid = "inst_1";
    m.created_at = "2024-05-01T10:00:00Z";
    m.created_by = "usr_1";
    m.instance_type = "it_1";
    // An empty private IP stays an empty string, but an absent SSH destination and an unset region
    // become null. `created_by` and `instance_type` are not among the seven keys.
    EXPECT_EQ(to_pretty_json(JsonValue(instance_json_list({m}))),
              "[\n"
              "  {\n"
              "    \"created_at\": \"2024-05-01T10:00:00Z\",\n"
              "    \"fid\": \"inst_1\",\n"
              "    \"name\": \"n-0\",\n"
              "    \"private_ip\": \"\",\n"
              "    \"region\": null,\n"
              "    \"ssh_destination\": null,\n"
              "    \"status\": \"StatusStarting\"\n"
              "  }\n"
              "]");
    m.ssh_destination = "1.2.3.4";
    m.region = "eu";
    // Once set, the optional fields come out as JSON strings rather than null.
    const JsonValue json = instance_json(m);
    EXPECT_EQ(json.find("ssh_destination")->as_string(), "1.2.3.4");
    EXPECT_EQ(json.find("region")->as_string(), "eu");
}

}  // namespace
}  // namespace qcli
