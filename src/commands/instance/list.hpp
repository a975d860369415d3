#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/fetch.hpp"
#include "commands/options.hpp"
#include "commands/presentation/table_rows.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "rest/models.hpp"

namespace qcli {

// `qcli instance list`.
Status instance_list_command(InstanceCommands::List options);

// Teammate fid to user name; teammates without a name are left out, a later fid wins.
using TeammateNames = std::map<std::string, std::string, std::less<>>;

TeammateNames collect_teammate_names(const std::vector<TeammateResponse>& teammates);
BidRow bid_row(const BidModel& bid, const InstanceTypeMap& types, const TeammateNames& names);
std::vector<BidRow> bid_rows(const std::vector<BidModel>& bids, const InstanceTypeMap& types,
                             const TeammateNames& names);
// The bid's entry in the --json document; its texts are moved out of `bid`.
JsonValue bid_json(BidModel&& bid, const TeammateNames& names);

}  // namespace qcli
