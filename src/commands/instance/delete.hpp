#pragma once

#include <string_view>
#include <vector>

#include "commands/options.hpp"
#include "core/error.hpp"
#include "rest/models/bid_model.hpp"

namespace qcli {

// `qcli instance delete`.
Status instance_delete_command(InstanceCommands::Delete options);

// Whether the whole name matches the whole pattern, character by character (Unicode scalar
// values): "*" is any run of characters, the empty one included, "?" exactly one character,
// anything else only itself, case included. There is no escape character.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The active bids whose names match the pattern, in order.
std::vector<BidModel> bids_matching_pattern(std::vector<BidModel> bids, std::string_view pattern);

}  // namespace qcli
