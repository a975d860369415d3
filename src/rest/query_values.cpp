#include "rest/query_values.hpp"

#include "core/json_writer.hpp"

namespace qcli {

std::string_view sort_direction_name(SortDirection direction) {
    return direction == SortDirection::Asc ? "asc" : "desc";
}

std::string json_query_value(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string json_query_value(SortDirection direction) {
    return json_query_value(sort_direction_name(direction));
}

std::string json_query_value(const JsonValue& value) {
    return to_compact_json(value);
}

std::vector<std::pair<std::string, std::string>> list_query_pairs(
    std::string_view key, const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(values.size());
    for (const auto& v : values) {
        pairs.emplace_back(std::string(key), v);
    }
    return pairs;
}

}  // namespace qcli
