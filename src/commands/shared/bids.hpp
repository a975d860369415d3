// Bid helpers that more than one command needs: the active-bid filter, the one-line prompt
// item of a bid and the choice among bids by those lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "rest/models/bid_model.hpp"

namespace qcli {

// Drops the Terminated bids; the others keep their order.
void retain_active_bids(std::vector<BidModel>& bids);

// The keys that a new bid and a bid's detail both show: created_at, fid, instance_quantity,
// instance_type, limit_price, name, project, region (null when absent) and status (its word).
JsonValue::Object bid_json_fields(const BidModel& bid);

// "{name} | {type fid} | {region or -} | {status word} | {instances}/{quantity}", with the
// service's texts made harmless for the terminal.
std::string bid_choice_line(const BidModel& bid);

// The single-choice prompt over the bids' choice lines, starting on the first; shown even for
// one bid. A prompt that cannot be shown or is interrupted gives "Failed to get user selection".
Result<BidModel> choose_bid(std::vector<BidModel> bids, std::string_view prompt);

}  // namespace qcli
