/*
 * Turns fetched instances into the JSON that listings and detail views print. instances_of keeps
 * the instances named by a list of fids, and instance_json_list maps each kept one through
 * instance_json, which uses optional_text_json for the optional fields.
 */
#include "commands/presentation/instance_json.hpp"

#include <string_view>
#include <unordered_set>

namespace qcli {

JsonValue optional_text_json(const std::optional<std::string>& text) {
    // An absent text becomes the default JsonValue, which instance_json writes for private_ip,
    // region and ssh_destination.
    if (!text) {
        return JsonValue();
    }
    return JsonValue(*text);
}

std::vector<InstanceModel> instances_of(const std::vector<InstanceModel>& instances,
                                        const std::vector<std::string>& fids) {
    // The set holds views into `fids`, which outlives this call, so no fid text is copied;
    // duplicate fids collapse into one entry.
    std::unordered_set<std::string_view> wanted(fids.begin(), fids.end());
    std::vector<InstanceModel> kept;
    // Walking `instances` rather than `fids` keeps the service's order and adds each listed
    // instance at most once per appearance.
    for (const auto& instance : instances) {
        if (wanted.contains(instance.fid)) {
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
        {"private_ip", optional_text_json(instance.private_ip)},
        {"region", optional_text_json(instance.region)},
        {"ssh_destination", optional_text_json(instance.ssh_destination)},
        {"status", instance_status_name(instance.status)},
    });
}

JsonValue::Array instance_json_list(const std::vector<InstanceModel>& instances) {
    JsonValue::Array list;
    // One object per instance, so reserving the input size avoids regrowth.
    list.reserve(instances.size());
    for (const auto& instance : instances) {
        list.push_back(instance_json(instance));
    }
    return list;
}

}  // namespace qcli
