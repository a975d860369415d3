/*
 * Selects the instances that belong to one bid or cluster from the fetched instance pairs, and
 * turns them into JSON objects, with null for absent optional texts.
 */
#include "commands/shared/instances.hpp"

#include <set>
#include <string_view>

namespace qcli {

std::vector<InstanceModel> instances_of(const std::vector<InstancePair>& instances,
                                        const std::vector<std::string>& fids) {
    // An ordered set of views into `fids`; a fid named twice is stored once, so it cannot repeat
    // an instance.
    const std::set<std::string_view> wanted(fids.begin(), fids.end());
    std::vector<InstanceModel> kept;
    // Only the instance of each pair is used, and its project is ignored.
    for (const auto& [instance, project] : instances) {
        if (wanted.contains(instance.fid)) {
            // Each matching element is copied, so an instance the service lists twice appears
            // twice.
            kept.push_back(instance);
        }
    }
    return kept;
}

JsonValue instance_json(const InstanceModel& instance) {
    return JsonValue::object({
        {"created_at", instance.created_at},
        {"fid", instance.fid},
        {"name", instance.name},
        {"private_ip", JsonValue::text_or_null(instance.private_ip)},
        {"region", JsonValue::text_or_null(instance.region)},
        {"ssh_destination", JsonValue::text_or_null(instance.ssh_destination)},
        {"status", instance_status_name(instance.status)},
    });
}

JsonValue::Array instance_json_list(const std::vector<InstanceModel>& instances) {
    JsonValue::Array list;
    // One object per instance, so reserving the input size avoids regrowth.
    list.reserve(instances.size());
    for (const InstanceModel& instance : instances) {
        list.push_back(instance_json(instance));
    }
    return list;
}

}  // namespace qcli
