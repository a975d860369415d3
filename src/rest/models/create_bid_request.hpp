// The body of a new spot bid, the only document sent to the service (written by create_bid.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "rest/models/launch_specification_model.hpp"

namespace qcli {

struct CreateBidRequest {
    std::string project;
    std::string region;
    std::string instance_type;
    std::string limit_price;
    std::int32_t instance_quantity = 0;
    std::string name;
    LaunchSpecificationModel launch_specification;

    bool operator==(const CreateBidRequest&) const = default;
};

}  // namespace qcli
