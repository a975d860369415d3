/*
 * Lists bids as a table or as JSON. The bids, the instance types and the teammates are fetched
 * together. The teammates become a fid-to-name map used to show who created each bid, and the
 * types give each row a readable type name. Unless options.all or options.state is set, only
 * active bids are kept, and the list is sorted before either output. The JSON output is streamed
 * bid by bid and consumes the bids vector as it goes.
 */
#include "commands/instance/list.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "commands/shared/age.hpp"
#include "commands/shared/bid_status_text.hpp"
#include "commands/shared/bids.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/table_rows.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "rest/models.hpp"
#include "ui/output.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// Teammate fid to user name; teammates without a name are left out, a later fid wins.
using TeammateNames = std::map<std::string, std::string, std::less<>>;

struct InstanceListData {
    std::vector<BidModel> bids;
    InstanceTypeMap types;
    std::vector<TeammateResponse> teammates;
};

// The three requests at once; the first failure ends the wait.
Result<InstanceListData> join_instance_list_fetches(const ApiConfig& config,
                                                    std::optional<std::string_view> status,
                                                    std::optional<std::int32_t> limit) {
    // The status from options.state goes into the bids request itself, as does the limit.
    auto [bids, types, teammates] =
        QCLI_TRY(fetch_concurrently(config, later::fetch_all_bids(limit, std::nullopt, status),
                                    later::fetch_instance_types(), later::fetch_teammates()));
    return InstanceListData{std::move(bids), std::move(types), std::move(teammates)};
}

// Returns a pointer into the map rather than a copy; it is null when the fid is unknown and stays
// valid as long as `names` does.
const std::string* find_name(const TeammateNames& names, std::string_view fid) {
    auto it = names.find(fid);
    return it == names.end() ? nullptr : &it->second;
}

TeammateNames collect_teammate_names(const std::vector<TeammateResponse>& teammates) {
    TeammateNames names;
    for (const auto& mate : teammates) {
        if (mate.user_name) {
            names.insert_or_assign(mate.fid, *mate.user_name);
        }
    }
    return names;
}

BidRow bid_row(const BidModel& bid, const InstanceTypeMap& types, const TeammateNames& names) {
    // A type missing from the map shows "Unknown" instead of failing the row.
    auto type = types.find(bid.instance_type);
    // The creator column shows the teammate's name when it is known and falls back to the raw fid.
    const std::string* creator = find_name(names, bid.created_by);
    return BidRow{
        .name = sanitize_service_text(bid.name),
        .instance_type =
            type == types.end() ? std::string("Unknown") : sanitize_service_text(type->second.name),
        .region = bid.region ? sanitize_service_text(*bid.region) : std::string("-"),
        .status = colored_bid_status(bid.status),
        .instances = fmt::format("{}/{}", bid.instances.size(), bid.instance_quantity),
        .created_by = sanitize_service_text(creator ? *creator : bid.created_by),
        .age = format_age(bid.created_at),
    };
}

std::vector<BidRow> bid_rows(const std::vector<BidModel>& bids, const InstanceTypeMap& types,
                             const TeammateNames& names) {
    std::vector<BidRow> rows;
    rows.reserve(bids.size());
    for (const auto& bid : bids) {
        rows.push_back(bid_row(bid, types, names));
    }
    return rows;
}

// The bid's entry in the --json document; its texts are moved out of `bid`.
JsonValue bid_json(BidModel&& bid, const TeammateNames& names) {
    // Looked up before bid.created_by is moved out below; reversing the two would search with a
    // moved-from string.
    const std::string* creator = find_name(names, bid.created_by);
    JsonValue::Array instances(std::make_move_iterator(bid.instances.begin()),
                               std::make_move_iterator(bid.instances.end()));
    // Built member by member: an initializer list could only be copied from.
    JsonValue::Object object;
    // Null when the creator has no known name.
    object.emplace("created_by_name", creator ? JsonValue(*creator) : JsonValue());
    object.emplace("fid", std::move(bid.fid));
    object.emplace("name", std::move(bid.name));
    object.emplace("project", std::move(bid.project));
    object.emplace("instance_type", std::move(bid.instance_type));
    object.emplace("region", bid.region ? JsonValue(std::move(*bid.region)) : JsonValue());
    object.emplace("status", bid_status_name(bid.status));
    object.emplace("limit_price", std::move(bid.limit_price));
    object.emplace("instance_quantity", bid.instance_quantity);
    object.emplace("instances", std::move(instances));
    object.emplace("created_at", std::move(bid.created_at));
    object.emplace("created_by", std::move(bid.created_by));
    return JsonValue(std::move(object));
}

// {"bids": [...]} as print_json writes it, each bid rendered only when its turn comes, so
// that a long listing never has its whole document, as a tree or as text, in memory.
Status print_bids_json(std::vector<BidModel>& bids, const TeammateNames& names) {
    // An empty list goes through print_json, since the streaming callback below reads bids[0] on
    // its first call.
    if (bids.empty()) {
        return print_json(JsonValue::object({{"bids", JsonValue::Array{}}}));
    }
    std::size_t next = 0;
    // Each call appends one piece to `text`: returning true asks for the next bid, and returning
    // false ends after the closing brackets.
    return out().write_flush_pieces([&](std::string& text) {
        // The first piece opens the object and the array; later pieces start with the comma and
        // the indentation.
        text += next == 0 ? "{\n  \"bids\": [\n    " : ",\n    ";
        // Each bid is moved out as it is written, so `bids` is left holding emptied entries
        // afterwards.
        append_pretty_json(text, bid_json(std::move(bids[next]), names), 2);
        if (++next < bids.size()) {
            return true;
        }
        text += "\n  ]\n}\n";
        return false;
    });
}

}  // namespace

Status instance_list_command(InstanceCommands::List options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    auto status = status_query_text(options.state);

    print_line("Fetching bids...\n");
    InstanceListData data = QCLI_TRY(join_instance_list_fetches(config, status, options.limit));
    TeammateNames names = collect_teammate_names(data.teammates);
    // Filtering to active bids applies only when neither options.all nor options.state is set.
    if (!options.all && !options.state) {
        retain_active_bids(data.bids);
    }
    sort_bids(data.bids);

    if (options.json) {
        return print_bids_json(data.bids, names);
    }
    if (!data.bids.empty()) {
        Table table = build_bid_table(bid_rows(data.bids, data.types, names));
        print_table(table);
        print_line(fmt::format("\nTotal: {} bid(s)\n", data.bids.size()));
    } else if (options.all) {
        print_line("No bids found.\n");
    } else {
        print_line("No active bids found. Use --all to show all bids.\n");
    }
    return ok();
}

}  // namespace qcli
