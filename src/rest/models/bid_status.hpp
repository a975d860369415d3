// The state of a bid; a bid is active unless Terminated. Its name is its wire name and its only
// text.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

class JsonReader;

enum class BidStatus {
    Open,
    Allocated,
    Preempting,
    Terminated,
    Paused,
};

std::string_view bid_status_name(BidStatus status);

bool from_json(JsonReader& reader, BidStatus& out);
void append_debug_text(std::string& out, BidStatus value);
std::string debug_text(BidStatus value);

}  // namespace qcli
