// How parameter values travel in a query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.hpp"

namespace qcli {

enum class SortDirection { Asc, Desc };

std::string_view sort_direction_name(SortDirection direction);  // "asc" / "desc"

// The value as a compact JSON document: texts and directions as JSON strings (so the
// quotes travel too), any other JSON value as its compact text.
std::string json_query_value(std::string_view text);
std::string json_query_value(SortDirection direction);
std::string json_query_value(const JsonValue& value);

// One pair per element, all under `key`, in list order; none for an empty list.
std::vector<std::pair<std::string, std::string>> list_query_pairs(
    std::string_view key, const std::vector<std::string>& values);

}  // namespace qcli
