/*
 * Maps BidStatus to and from its wire names. An enumerator's position in the array is its value,
 * so the array and the enum must keep the same order.
 */
#include "rest/models/bid_status.hpp"

#include <array>

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct EnumSpec<BidStatus> {
    static constexpr std::array<std::string_view, 5> wire_names = {
        "Open", "Allocated", "Preempting", "Terminated", "Paused",
    };
    static constexpr const auto& names = wire_names;
};

std::string_view bid_status_name(BidStatus status) {
    return enum_name(status);
}

QCLI_DEFINE_ENUM_FUNCTIONS(BidStatus)

}  // namespace qcli
