/*
 * Shows one bid in detail. It finds the bid by the given name or lets the user pick from every
 * bid, then fetches all instances of the bid's project and keeps those the bid lists. The result
 * is printed either as a JSON document or as a labelled field block followed by a node table.
 */
#include "commands/instance/info.hpp"

#include <fmt/format.h>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/shared/age.hpp"
#include "commands/shared/bid_status_text.hpp"
#include "commands/shared/bids.hpp"
#include "commands/shared/instances.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/node_row.hpp"
#include "commands/shared/output.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// Without a name every bid of the account is offered, whatever its status, so that a
// finished bid can still be looked at.
Result<BidModel> choose_any_bid(const ApiConfig& config) {
    print_line("Fetching bids...\n");
    std::vector<BidModel> bids = QCLI_TRY(fetch_all_bids(config));
    // An account with no bids is a failure rather than an empty menu.
    if (bids.empty()) {
        return fail("No bids found");
    }
    sort_bids(bids);
    return choose_bid(std::move(bids), "Select bid to view");
}

// Extends the shared bid fields with the creator and the deactivation time, which is null when the
// bid has none.
JsonValue bid_detail_json(const BidModel& bid, const std::vector<InstanceModel>& instances) {
    JsonValue::Object detail = bid_json_fields(bid);
    detail.emplace("created_by", bid.created_by);
    detail.emplace("deactivated_at", JsonValue::text_or_null(bid.deactivated_at));
    return JsonValue::object(
        {{"bid", std::move(detail)}, {"instances", instance_json_list(instances)}});
}

// The service writes prices with their dollar sign ("$12.00", as a new bid sends them); one
// without it gets one, and none gets two.
std::string dollar_price(std::string_view limit_price) {
    std::string price = sanitize_service_text(limit_price);
    // For example, "12.00" becomes "$12.00" and "$12.00" is kept as is; sanitizing comes first, so
    // the check sees the text that will be shown.
    return price.starts_with('$') ? price : "$" + price;
}

// Each label is padded to 16 columns so that the values line up.
void append_field(std::string& text, std::string_view label, std::string_view value) {
    // The longest label, "Instance Type:", is 14 wide, so each value has at least two spaces
    // before it.
    text += fmt::format("{:<16}{}\n", label, value);
}

std::string bid_detail_text(const BidModel& bid) {
    // The rule under the title is always 40 wide, whatever the width of the name.
    std::string text =
        fmt::format("\nBid: {}\n{}\n", sanitize_service_text(bid.name), std::string(40, '='));
    append_field(text, "FID:", sanitize_service_text(bid.fid));
    append_field(text, "Project:", sanitize_service_text(bid.project));
    append_field(text, "Status:", colored_bid_status(bid.status));
    append_field(text, "Instance Type:", sanitize_service_text(bid.instance_type));
    // A bid without a region shows "any".
    append_field(text, "Region:", bid.region ? sanitize_service_text(*bid.region) : "any");
    append_field(text, "Max Price:", fmt::format("{}/hr", dollar_price(bid.limit_price)));
    append_field(text,
                 "Instances:", fmt::format("{}/{}", bid.instances.size(), bid.instance_quantity));
    append_field(
        text, "Created:",
        fmt::format("{} ({})", sanitize_service_text(bid.created_at), format_age(bid.created_at)));
    append_field(text, "Created By:", sanitize_service_text(bid.created_by));
    if (bid.deactivated_at) {
        append_field(text, "Deactivated:", sanitize_service_text(*bid.deactivated_at));
    }
    return text;
}

}  // namespace

Status instance_info_command(InstanceCommands::Info options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    BidModel bid = options.bid_name
                       ? QCLI_TRY(find_bid_by_name(config, *options.bid_name, "Select which bid"))
                       : QCLI_TRY(choose_any_bid(config));
    // Instances are fetched for the whole project, so instances_of narrows them to those the bid
    // lists.
    std::vector<InstancePair> fetched = QCLI_TRY(fetch_instances(config, bid.project));
    std::vector<InstanceModel> instances = instances_of(fetched, bid.instances);

    if (options.json) {
        return print_json(bid_detail_json(bid, instances));
    }
    print_line(bid_detail_text(bid));
    // With no instances, neither the heading nor the table is printed.
    if (!instances.empty()) {
        print_line("\nInstances:\n");
        Table table = build_node_table(node_rows(instances));
        print_table(table);
    }
    print_line("\n");
    return ok();
}

}  // namespace qcli
