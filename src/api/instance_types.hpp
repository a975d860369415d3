// Turning the instance type that the user typed into the candidate types of the catalogue: a
// fid, a name in any letter case, or a short form with a GPU count and part of a name, count
// first (8xa100) or last (a100.8x).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_case.hpp"
#include "rest/models/instance_type_model.hpp"

namespace qcli {

struct InstanceTypeShortForm {
    std::int32_t count;
    std::string name_part;
};

// The count and the name part of a lower-cased text: "{count}x{name}" with a non-empty name
// (only the first "x" is tried), else "{name}.{count}x" (only the last "."), else count 1 and
// the whole text.
InstanceTypeShortForm read_instance_type_short_form(std::string_view lowered);

// The entries of `types` (a map from fid to InstanceTypeModel) as pointers to its elements, in
// its iteration order.
template <typename Map>
using InstanceTypeCandidates = std::vector<const typename Map::value_type*>;

// The entries whose lower-cased name equals `lowered_text`.
template <typename Map>
InstanceTypeCandidates<Map> instance_type_candidates_by_name(const Map& types,
                                                             std::string_view lowered_text) {
    InstanceTypeCandidates<Map> candidates;
    for (const auto& entry : types) {
        if (to_lower_full(entry.second.name) == lowered_text) {
            candidates.push_back(&entry);
        }
    }
    return candidates;
}

// The entries with `count` GPUs whose lower-cased name contains `name_part` (an empty part is
// in every name).
template <typename Map>
InstanceTypeCandidates<Map> instance_type_candidates_by_substring(const Map& types,
                                                                  std::int32_t count,
                                                                  std::string_view name_part) {
    InstanceTypeCandidates<Map> candidates;
    for (const auto& entry : types) {
        if (entry.second.num_gpus == count &&
            to_lower_full(entry.second.name).find(name_part) != std::string::npos) {
            candidates.push_back(&entry);
        }
    }
    return candidates;
}

// The candidates for `text`: the one entry whose fid is the text as typed; else those whose
// name equals it in any case; else those of its short form. Possibly none; in the map's order,
// which means nothing.
template <typename Map>
InstanceTypeCandidates<Map> resolve_instance_type(std::string_view text, const Map& types) {
    if (auto it = types.find(std::string(text)); it != types.end()) {
        return {&*it};
    }
    std::string lowered = to_lower_full(text);
    auto by_name = instance_type_candidates_by_name(types, lowered);
    if (!by_name.empty()) {
        return by_name;
    }
    InstanceTypeShortForm form = read_instance_type_short_form(lowered);
    return instance_type_candidates_by_substring(types, form.count, form.name_part);
}

}  // namespace qcli
