/*
 * Creates a spot-market bid from the command-line options. It loads the API configuration, settles
 * the project, the SSH keys and an optional Kubernetes cluster by asking the service, and names
 * the bid. It then checks the instance type and region against the fetched types and auctions. A
 * dry run stops there and prints a BidPlan report; otherwise the request is built and sent, and
 * the result is printed as JSON or text, optionally followed by waiting for the instances. Every
 * step goes through QCLI_TRY, so the first failure ends the command with that error and nothing
 * after it runs.
 */
#include "commands/instance/create.hpp"

#include <fmt/format.h>

#include <ctime>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/instance/bid_ssh_keys.hpp"
#include "commands/shared/bids.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/price_text.hpp"
#include "commands/shared/wait_for_instances.hpp"
#include "core/clock.hpp"
#include "rest/create_bid.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// The spot price is read as the maximum price was, so the service's "$9.60" compares with
// `-m 8`; a text that still is no number (" 2.5", "USD 9") shows no warning, and NaN on
// either side compares false.
bool spot_price_above(std::string_view spot_price, double max_price) {
    // read_price gives no value for unreadable text, so the && stops before dereferencing and the
    // result is false.
    auto spot = read_price(spot_price);
    return spot && *spot > max_price;
}

}  // namespace

std::string generated_bid_name(std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // gmtime_r fills `utc` with the UTC breakdown, so the name does not depend on the local time
    // zone.
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    // The format yields 15 characters, well inside the 64-byte buffer; strftime returns that count
    // without the terminator, and the next line uses it as the exact length.
    std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    // Two bids generated within the same second get the same name.
    return "qcli-" + std::string(text, length);
}

std::string dry_run_report(const BidPlan& plan) {
    const InstanceTypeModel& type = plan.match.type;
    const AuctionModel& auction = plan.match.auction;
    // Formatted once so that the Max Price line and the warning show the same text.
    std::string max_price = limit_price_text(plan.max_price_per_hour);
    std::string text = "\nDry run - would create bid:\n";
    text += fmt::format("  Name:           {}\n", plan.name);
    text += fmt::format("  Project:        {} ({})\n", sanitize_service_text(plan.project.name),
                        sanitize_service_text(plan.project.fid));
    text += fmt::format("  Instance Type:  {} ({})\n", sanitize_service_text(type.name),
                        sanitize_service_text(plan.match.fid));
    text += fmt::format("  Region:         {}\n", plan.region);
    text += fmt::format("  Max Price:      {}/hr\n", max_price);
    text += fmt::format("  Num Instances:  {}\n", plan.num_instances);
    if (plan.cluster_fid) {
        text += fmt::format("  K8s Cluster:    {}\n", sanitize_service_text(*plan.cluster_fid));
    }
    text += "\nSpot Market:\n";
    text += fmt::format("  Capacity:   {} instances\n", auction.capacity);
    text += fmt::format("  Spot Price: {}\n", price_per_hour(auction.last_instance_price));
    if (auction.lowest_allocated_price) {
        text += fmt::format("  Win Price:  {}\n", price_per_hour(*auction.lowest_allocated_price));
    }
    // The warning is wrapped in ANSI codes for yellow and reset.
    if (spot_price_above(auction.last_instance_price, plan.max_price_per_hour)) {
        text += fmt::format("\n\x1b[33mWarning: Max price {}/hr is below spot price {}\x1b[0m\n",
                            max_price, price_per_hour(auction.last_instance_price));
    }
    text += "\nConfiguration valid. No bid created (dry run).\n";
    return text;
}

Status instance_create_command(InstanceCommands::Create options) {
    ApiConfig config = QCLI_TRY(load_api_config());

    ProjectModel project = QCLI_TRY(select_project(config, options.project));
    print_line(fmt::format("Using project: {} ({})\n", sanitize_service_text(project.name),
                           sanitize_service_text(project.fid)));

    std::vector<std::string> key_fids = QCLI_TRY(choose_bid_ssh_keys(config, project));

    std::optional<std::string> cluster_fid;
    if (options.k8s) {
        KubernetesClusterModel cluster =
            QCLI_TRY(select_cluster(config, project.fid, *options.k8s));
        print_line(fmt::format("Using K8s cluster: {} ({})\n", sanitize_service_text(cluster.name),
                               sanitize_service_text(cluster.fid)));
        cluster_fid = std::move(cluster.fid);
    }

    // Fixed here so that the dry-run report and the real request carry the same name.
    std::string name =
        options.name ? *options.name : generated_bid_name(Clock::system().wall_now());

    print_line("\n");
    print_line("Validating...\n");
    // Fetched and resolved before the dry-run branch, so a dry run rejects an unknown type or
    // region just as a real create does.
    auto [types, auctions] = QCLI_TRY(fetch_types_and_availability(config));
    InstanceTypeMatch match = QCLI_TRY(
        resolve_instance_and_region(options.instance_type, options.region, types, auctions));

    if (options.dry_run) {
        // match is moved into the plan because this branch returns right after the report.
        print_line(dry_run_report(BidPlan{
            .name = name,
            .project = project,
            .match = std::move(match),
            .region = options.region,
            .max_price_per_hour = options.max_price_per_hour,
            .num_instances = options.num_instances,
            .cluster_fid = cluster_fid,
        }));
        return ok();
    }

    // key_fids and cluster_fid are moved in; neither is read again.
    CreateBidRequest request = build_create_bid_request(
        project.fid, options.region, match.fid, options.max_price_per_hour, options.num_instances,
        name, std::move(key_fids), std::move(cluster_fid));
    print_line("\n");
    print_line(fmt::format("Creating bid '{}'...\n", name));
    BidModel bid = QCLI_TRY(create_bid(config, request));

    if (options.json) {
        // With JSON output the command returns here, so options.wait and options.watch are not
        // acted on.
        return print_json(JsonValue::object({{"bid", bid_json_fields(bid)}}));
    }

    // The sanitized name is for display only; wait_for_instances gets the raw bid.name.
    std::string bid_name = sanitize_service_text(bid.name);
    print_line("\n");
    print_line("Bid created successfully!\n");
    print_line(fmt::format("  Name:   {}\n", bid_name));
    print_line(fmt::format("  FID:    {}\n", sanitize_service_text(bid.fid)));
    print_line(fmt::format("  Status: {}\n", bid_status_name(bid.status)));
    print_line("\n");

    if (options.wait || options.watch) {
        bool terminated =
            QCLI_TRY(wait_for_instances(options.num_instances, config, bid.fid, bid.name));
        // A terminated bid becomes a failing status, so callers can tell it apart from a bid whose
        // instances started.
        if (terminated) {
            return fail("Bid terminated - unable to start instances");
        }
        return ok();
    }
    print_line(fmt::format("Use 'qcli instance info {}' to check status.\n", bid_name));
    print_line(fmt::format("Use 'qcli ssh {}' to connect once running.\n", bid_name));
    return ok();
}

}  // namespace qcli
