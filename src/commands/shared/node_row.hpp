// The table row of one machine of a bid or a cluster.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/shared/table_rows.hpp"
#include "rest/models/instance_model.hpp"

namespace qcli {

// "#" is the position, the status its variant name without colour, SSH "ubuntu@{}" with the
// destination when present (even an empty one) and "-" without, the private address or "-".
NodeRow node_row(std::uint64_t index, const InstanceModel& instance);

// One row per instance, in list order, numbered from 0.
std::vector<NodeRow> node_rows(const std::vector<InstanceModel>& instances);

}  // namespace qcli
