/*
 * Maps ClusterStatus to and from its wire names, which also serve as its display and debug text.
 * The array index is cast straight to the enumerator, so the order must match the enum's.
 */
#include "rest/models/cluster_status.hpp"

#include <array>

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct EnumSpec<ClusterStatus> {
    static constexpr std::array<std::string_view, 3> wire_names = {
        "Pending",
        "Available",
        "Terminated",
    };
    static constexpr const auto& names = wire_names;
};

std::string_view cluster_status_name(ClusterStatus status) {
    return enum_name(status);
}

QCLI_DEFINE_ENUM_FUNCTIONS(ClusterStatus)

}  // namespace qcli
