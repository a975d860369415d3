#include "commands/instance/list.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "api/config.hpp"
#include "commands/presentation/age.hpp"
#include "commands/presentation/bid_status_text.hpp"
#include "commands/presentation/bids.hpp"
#include "commands/presentation/list_orders.hpp"
#include "commands/presentation/output.hpp"
#include "ui/output.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

struct InstanceListData {
    std::vector<BidModel> bids;
    InstanceTypeMap types;
    std::vector<TeammateResponse> teammates;
};

// The three requests at once; the first failure ends the wait.
Result<InstanceListData> join_instance_list_fetches(const ApiConfig& config,
                                                    std::optional<std::string_view> status,
                                                    std::optional<std::int32_t> limit) {
    auto [bids, types, teammates] =
        QCLI_TRY(fetch_concurrently(config, later::fetch_all_bids(limit, std::nullopt, status),
                                    later::fetch_instance_types(), later::fetch_teammates()));
    return InstanceListData{std::move(bids), std::move(types), std::move(teammates)};
}

const std::string* find_name(const TeammateNames& names, std::string_view fid) {
    auto it = names.find(fid);
    return it == names.end() ? nullptr : &it->second;
}

}  // namespace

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
    auto type = types.find(bid.instance_type);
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

JsonValue bid_json(const BidModel& bid, const TeammateNames& names) {
    const std::string* creator = find_name(names, bid.created_by);
    JsonValue::Array instances(bid.instances.begin(), bid.instances.end());
    return JsonValue::object({
        {"fid", bid.fid},
        {"name", bid.name},
        {"project", bid.project},
        {"instance_type", bid.instance_type},
        {"region", bid.region ? JsonValue(*bid.region) : JsonValue()},
        {"status", bid_status_name(bid.status)},
        {"limit_price", bid.limit_price},
        {"instance_quantity", bid.instance_quantity},
        {"instances", std::move(instances)},
        {"created_at", bid.created_at},
        {"created_by", bid.created_by},
        {"created_by_name", creator ? JsonValue(*creator) : JsonValue()},
    });
}

JsonValue::Array bid_json_list(const std::vector<BidModel>& bids, const TeammateNames& names) {
    JsonValue::Array list;
    list.reserve(bids.size());
    for (const auto& bid : bids) {
        list.push_back(bid_json(bid, names));
    }
    return list;
}

Status instance_list_command(InstanceCommands::List options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    auto status = status_query_text(options.state);

    print_line("Fetching bids...\n");
    InstanceListData data = QCLI_TRY(join_instance_list_fetches(config, status, options.limit));
    TeammateNames names = collect_teammate_names(data.teammates);
    if (!options.all && !options.state) {
        retain_active_bids(data.bids);
    }
    sort_bids(data.bids);

    if (options.json) {
        return print_json(JsonValue::object({{"bids", bid_json_list(data.bids, names)}}));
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
