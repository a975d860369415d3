// Turning the instance type and the region that the user typed into exactly one type that the
// spot market offers in that region, with that offer; or into a message that names what would
// have worked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/fetch.hpp"
#include "core/error.hpp"

namespace qcli {

struct InstanceTypeMatch {
    std::string fid;
    InstanceTypeModel type;
    AuctionModel auction;
};

// Sends nothing and prints nothing. The candidates of resolve_instance_type, each with its
// first offer in `region` (byte for byte); exactly one such candidate is the answer.
Result<InstanceTypeMatch> resolve_instance_and_region(std::string_view instance_type,
                                                      std::string_view region,
                                                      const InstanceTypeMap& types,
                                                      const std::vector<AuctionModel>& auctions);

}  // namespace qcli
