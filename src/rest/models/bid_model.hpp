// A spot bid. Note `created_by` before `created_at`, unlike InstanceModel: the order is the array
// form's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

#include "rest/models/bid_status.hpp"
#include "rest/models/launch_specification_model.hpp"

namespace qcli {

class JsonReader;

// Member order here need not match the RecordSpec in bid_model.cpp; only that spec's tuple fixes
// the array form order and the debug text order.
struct BidModel {
    std::string fid;
    std::string name;
    std::string project;
    std::string created_by;
    std::string created_at;
    // Optional, so its key may be absent from an object without a missing-field error.
    std::optional<std::string> deactivated_at;
    std::string limit_price;
    std::int32_t instance_quantity = 0;
    std::string instance_type;
    std::optional<std::string> region;
    std::vector<std::string> instances;
    LaunchSpecificationModel launch_specification;
    // Value-initialised to Open, the first enumerator.
    BidStatus status{};

    // Compares every member, the nested launch specification included.
    bool operator==(const BidModel&) const = default;
};

bool from_json(JsonReader& reader, BidModel& out);
void append_debug_text(std::string& out, const BidModel& value);
std::string debug_text(const BidModel& value);

}  // namespace qcli
