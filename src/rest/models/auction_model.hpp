// Spot availability of one instance type in one region; prices are the text the service sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/debug_text.hpp"

namespace qcli {

class JsonReader;

struct AuctionModel {
    std::string fid;
    std::string instance_type;
    std::string region;
    std::int32_t capacity = 0;
    std::string last_instance_price;
    std::optional<std::string> lowest_allocated_price;
    bool adjustable_memory = false;
    std::optional<std::string> default_image_version;

    bool operator==(const AuctionModel&) const = default;
};

bool from_json(JsonReader& reader, AuctionModel& out);
void append_debug_text(std::string& out, const AuctionModel& value);
std::string debug_text(const AuctionModel& value);

}  // namespace qcli
