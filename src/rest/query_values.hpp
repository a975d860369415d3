// How parameter values travel in a query, and the query string itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.hpp"

namespace qcli {

enum class SortDirection { Asc, Desc };

// The value as a compact JSON document: texts and directions as JSON strings (so the
// quotes travel too), any other JSON value as its compact text.
std::string json_query_value(std::string_view text);
std::string json_query_value(SortDirection direction);
std::string json_query_value(const JsonValue& value);

// One pair per element, all under `key`, in list order; none for an empty list.
std::vector<std::pair<std::string, std::string>> list_query_pairs(
    std::string_view key, const std::vector<std::string>& values);

// Appends key=value pairs to a URL in the order of the calls: the first opens the query
// with '?', later ones are joined with '&'; key and value are form-encoded. Each method
// writes the value in one of the encodings a parameter can have, and adds nothing for an
// absent optional one.
class QueryWriter {
  public:
    explicit QueryWriter(std::string& url) : url_(url) {}

    // The text unchanged, also when it is empty.
    void add(std::string_view key, std::string_view value);
    void add_text(std::string_view key, const std::optional<std::string>& value);
    // The JSON text of the value.
    void add_json(std::string_view key, const std::optional<std::string>& value);
    void add_json(std::string_view key, std::optional<SortDirection> value);
    void add_json(std::string_view key, const std::optional<JsonValue>& value);
    // One pair per element.
    void add_list(std::string_view key, const std::optional<std::vector<std::string>>& values);
    // Decimal digits, a minus sign first when negative.
    void add_integer(std::string_view key, std::optional<std::int32_t> value);

  private:
    std::string& url_;
    bool first_ = true;
};

}  // namespace qcli
