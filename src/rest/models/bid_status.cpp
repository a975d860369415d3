#include "rest/models/bid_status.hpp"

#include <array>

#include "rest/json_record.hpp"

namespace qcli {
namespace {

constexpr std::array<std::string_view, 5> kWireNames = {
    "Open", "Allocated", "Preempting", "Terminated", "Paused",
};

}  // namespace

std::string_view bid_status_name(BidStatus status) {
    return kWireNames[static_cast<std::size_t>(status)];
}

bool from_json(JsonReader& reader, BidStatus& out) {
    std::size_t index = 0;
    if (!read_enum(reader, kWireNames, index)) {
        return false;
    }
    out = static_cast<BidStatus>(index);
    return true;
}

void append_debug_text(std::string& out, BidStatus value) {
    out += bid_status_name(value);
}

std::string debug_text(BidStatus value) {
    return std::string(bid_status_name(value));
}

}  // namespace qcli
