#include "commands/instance/delete.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/shared/bids.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/output.hpp"
#include "core/utf8.hpp"
#include "ui/output.hpp"
#include "ui/prompt.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// A byte that is no valid UTF-8 stays a character of its own, equal only to the same byte.
constexpr char32_t kInvalidByteBase = 0x110000;

std::vector<char32_t> characters(std::string_view text) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Char c = decode_utf8(text, pos);
        chars.push_back(c.valid ? c.code_point : kInvalidByteBase + c.code_point);
        pos += c.length;
    }
    return chars;
}

// Enter alone answers No: cancelling is what cannot be undone.
Result<bool> confirm_cancel(std::string_view question) {
    return context(confirm(question, false), "Failed to get confirmation");
}

std::string summary_line(const BidModel& bid) {
    return sanitize_service_text(fmt::format("  - {} ({}, {}, {}/{})", bid.name, bid.instance_type,
                                             bid_status_name(bid.status), bid.instances.size(),
                                             bid.instance_quantity)) +
           "\n";
}

// One after another; a failure is reported on standard error and the others are still tried.
// Any failure makes the whole command fail after the summary, so that a script sees that a
// bid may still be running.
Status cancel_each(const ApiConfig& config, const std::vector<BidModel>& bids) {
    std::size_t cancelled = 0;
    for (const BidModel& bid : bids) {
        std::string name = sanitize_service_text(bid.name);
        print_line(fmt::format("Cancelling '{}'...\n", name));
        Status done = cancel_bid(config, bid.fid);
        if (done) {
            ++cancelled;
            print_line(fmt::format("  Cancelled '{}'\n", name));
        } else {
            (void)err().write(
                fmt::format("  Failed to cancel '{}': {}\n", name, done.error().message()));
        }
    }
    print_line(fmt::format("\nDone. Cancelled {} bid(s).\n", cancelled));
    if (cancelled < bids.size()) {
        return fail(
            fmt::format("Failed to cancel {} of {} bid(s)", bids.size() - cancelled, bids.size()));
    }
    return ok();
}

struct Batch {
    std::string fetching;  // the progress line
    std::string nothing;   // the line when no bid is left
    std::string heading;   // above the summary lines
    std::function<std::string(std::size_t count)> question;
    std::function<std::vector<BidModel>(std::vector<BidModel>)> select;
};

Status cancel_batch(const ApiConfig& config, const Batch& batch, bool yes) {
    print_line(batch.fetching);
    std::vector<BidModel> bids = batch.select(QCLI_TRY(fetch_all_bids(config)));
    if (bids.empty()) {
        print_line(batch.nothing);
        return ok();
    }
    std::string listing = "\n" + batch.heading;
    for (const BidModel& bid : bids) {
        listing += summary_line(bid);
    }
    listing += "\n";
    print_line(listing);
    if (!yes && !QCLI_TRY(confirm_cancel(batch.question(bids.size())))) {
        print_line("Cancelled.\n");
        return ok();
    }
    return cancel_each(config, bids);
}

Batch all_active_bids() {
    return Batch{
        .fetching = "Fetching active bids...\n",
        .nothing = "No active bids to cancel.\n",
        .heading = "Active bids to cancel:\n",
        .question = [](std::size_t n) { return fmt::format("Cancel ALL {} active bid(s)?", n); },
        .select =
            [](std::vector<BidModel> bids) {
                retain_active_bids(bids);
                return bids;
            },
    };
}

Batch bids_matching(const std::string& pattern) {
    return Batch{
        .fetching = fmt::format("Fetching bids matching pattern '{}'...\n", pattern),
        .nothing = fmt::format("No active bids matching pattern '{}'.\n", pattern),
        .heading = "Matching bids:\n",
        .question =
            [pattern](std::size_t n) {
                return fmt::format("Cancel {} bid(s) matching '{}'?", n, pattern);
            },
        .select =
            [pattern](std::vector<BidModel> bids) {
                return bids_matching_pattern(std::move(bids), pattern);
            },
    };
}

Result<BidModel> choose_active_bid(const ApiConfig& config) {
    print_line("Fetching active bids...\n");
    std::vector<BidModel> bids = QCLI_TRY(fetch_all_bids(config));
    retain_active_bids(bids);
    if (bids.empty()) {
        return fail("No active bids found");
    }
    sort_bids_newest_first(bids);
    return choose_bid(std::move(bids), "Select bid to delete");
}

Status confirm_and_cancel(const ApiConfig& config, const BidModel& bid, bool yes) {
    std::string name = sanitize_service_text(bid.name);
    print_line(
        fmt::format("\nBid to delete:\n  Name:   {}\n  FID:    {}\n  Type:   {}\n  Status: {}\n"
                    "  Instances: {}/{}\n\n",
                    name, sanitize_service_text(bid.fid), sanitize_service_text(bid.instance_type),
                    bid_status_name(bid.status), bid.instances.size(), bid.instance_quantity));
    if (!yes && !QCLI_TRY(confirm_cancel(fmt::format("Cancel bid '{}'?", name)))) {
        print_line("Cancelled.\n");
        return ok();
    }
    print_line(fmt::format("Cancelling bid '{}'...\n", name));
    QCLI_TRY_STATUS(cancel_bid(config, bid.fid));
    print_line(fmt::format("Bid '{}' cancelled successfully.\n", name));
    return ok();
}

}  // namespace

// Two positions and the last star: on a mismatch the name goes back to one character after
// where that star's run last began, instead of trying every split of every star. Each step
// either advances the name or moves the restart point, so the work stays bounded by the
// product of the two lengths however many stars there are.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    const std::vector<char32_t> p = characters(pattern);
    const std::vector<char32_t> n = characters(name);
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t pi = 0;
    std::size_t ni = 0;
    std::size_t star = none;
    std::size_t star_from = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            star_from = ni;
        } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (star != none) {
            pi = star + 1;
            ni = ++star_from;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') {
        ++pi;
    }
    return pi == p.size();
}

std::vector<BidModel> bids_matching_pattern(std::vector<BidModel> bids, std::string_view pattern) {
    retain_active_bids(bids);
    std::erase_if(bids,
                  [pattern](const BidModel& bid) { return !wildcard_match(pattern, bid.name); });
    return bids;
}

Status instance_delete_command(InstanceCommands::Delete options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    if (options.all) {
        return cancel_batch(config, all_active_bids(), options.yes);
    }
    if (options.name_pattern) {
        return cancel_batch(config, bids_matching(*options.name_pattern), options.yes);
    }
    BidModel bid =
        options.bid_name
            ? QCLI_TRY(find_bid_by_name(config, *options.bid_name, "Select which bid to delete"))
            : QCLI_TRY(choose_active_bid(config));
    return confirm_and_cancel(config, bid, options.yes);
}

}  // namespace qcli
