/*
 * Holds the bid helpers that several commands share. bid_choice_line builds one prompt line per
 * bid. choose_bid feeds those lines, in the bids' order, to select_one and returns the bid at the
 * chosen index, so the lines and the bids must stay in the same order.
 */
#include "commands/shared/bids.hpp"

#include <fmt/format.h>

#include "ui/prompt.hpp"
#include "ui/text_width.hpp"

namespace qcli {

void retain_active_bids(std::vector<BidModel>& bids) {
    // erase_if removes in place and keeps the order of the survivors.
    std::erase_if(bids, [](const BidModel& bid) { return bid.status == BidStatus::Terminated; });
}

JsonValue::Object bid_json_fields(const BidModel& bid) {
    return {
        {"created_at", bid.created_at},
        {"fid", bid.fid},
        {"instance_quantity", bid.instance_quantity},
        {"instance_type", bid.instance_type},
        {"limit_price", bid.limit_price},
        {"name", bid.name},
        {"project", bid.project},
        {"region", JsonValue::text_or_null(bid.region)},
        {"status", bid_status_name(bid.status)},
    };
}

std::string bid_choice_line(const BidModel& bid) {
    // Sanitizing the whole formatted line covers every service text in it. The count shows
    // instances present over the quantity bid, for example "2/4".
    return sanitize_service_text(fmt::format(
        "{} | {} | {} | {} | {}/{}", bid.name, bid.instance_type, bid.region.value_or("-"),
        bid_status_name(bid.status), bid.instances.size(), bid.instance_quantity));
}

namespace {

std::vector<std::string> bid_choice_lines(const std::vector<BidModel>& bids) {
    std::vector<std::string> lines;
    lines.reserve(bids.size());
    for (const BidModel& bid : bids) {
        lines.push_back(bid_choice_line(bid));
    }
    return lines;
}

}  // namespace

Result<BidModel> choose_bid(std::vector<BidModel> bids, std::string_view prompt) {
    // Starts on item 0. A prompt failure returns early with the added context, and the bids are
    // never touched.
    std::size_t chosen = QCLI_TRY(
        context(select_one(prompt, bid_choice_lines(bids), 0), "Failed to get user selection"));
    // The index comes from lines built from `bids`, so it is in range; `bids` is a by-value copy,
    // so its element can be moved out.
    return std::move(bids.at(chosen));
}

}  // namespace qcli
