/*
 * Builds the table rows for a bid's or cluster's machines. Each instance's service texts are
 * sanitized for the terminal, and missing optional fields show as "-". node_rows numbers the rows
 * by their position in the list.
 */
#include "commands/shared/node_row.hpp"

#include "commands/shared/ssh_client.hpp"
#include "ui/text_width.hpp"

namespace qcli {

NodeRow node_row(std::uint64_t index, const InstanceModel& instance) {
    NodeRow row;
    row.index = index;
    // Name, destination and address come from the service and are sanitized before printing. The
    // status word comes from the enum.
    row.name = sanitize_service_text(instance.name);
    row.status = std::string(instance_status_name(instance.status));
    // Presence decides, not content: an empty destination still goes through ssh_destination
    // rather than showing "-".
    row.ssh = instance.ssh_destination
                  ? ssh_destination(sanitize_service_text(*instance.ssh_destination))
                  : "-";
    row.private_ip = instance.private_ip ? sanitize_service_text(*instance.private_ip) : "-";
    return row;
}

std::vector<NodeRow> node_rows(const std::vector<InstanceModel>& instances) {
    std::vector<NodeRow> rows;
    rows.reserve(instances.size());
    // The index is the position in `instances`, so the first row is 0 and the numbers follow the
    // list's order.
    for (std::size_t i = 0; i < instances.size(); ++i) {
        rows.push_back(node_row(i, instances[i]));
    }
    return rows;
}

}  // namespace qcli
