/*
 * Turns parameter values into query text and appends them to a URL. The json_query_value overloads
 * produce the JSON form of a value, list_query_pairs repeats a key once per element, and
 * QueryWriter joins pairs onto a URL it holds by reference, so that string must outlive the
 * writer.
 */
#include "rest/query_values.hpp"

#include "core/json_writer.hpp"
#include "rest/url_encoding.hpp"

namespace qcli {

namespace {

// "asc" / "desc"
std::string_view sort_direction_name(SortDirection direction) {
    return direction == SortDirection::Asc ? "asc" : "desc";
}

}  // namespace

// The text becomes a JSON string with its quotes, so sort becomes "sort" and, once form-encoded by
// add, %22sort%22.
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

// After add("limit", "10") and then add("q", "a b"), a URL /bids ends as /bids?limit=10&q=a+b.
void QueryWriter::add(std::string_view key, std::string_view value) {
    url_.push_back(first_ ? '?' : '&');
    first_ = false;
    append_form_urlencoded(url_, key);
    url_.push_back('=');
    append_form_urlencoded(url_, value);
}

void QueryWriter::add_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        add(key, std::string_view(*value));
    }
}

void QueryWriter::add_json(std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        add(key, json_query_value(std::string_view(*value)));
    }
}

void QueryWriter::add_json(std::string_view key, std::optional<SortDirection> value) {
    if (value) {
        add(key, json_query_value(*value));
    }
}

void QueryWriter::add_json(std::string_view key, const std::optional<JsonValue>& value) {
    if (value) {
        add(key, json_query_value(*value));
    }
}

void QueryWriter::add_list(std::string_view key,
                           const std::optional<std::vector<std::string>>& values) {
    if (values) {
        // Values ["x", "y"] under ids append ids=x&ids=y; an empty list appends nothing.
        for (const auto& [k, v] : list_query_pairs(key, *values)) {
            add(k, v);
        }
    }
}

void QueryWriter::add_integer(std::string_view key, std::optional<std::int32_t> value) {
    if (value) {
        // std::to_string gives -3 for -3, with no padding and no plus sign.
        add(key, std::to_string(*value));
    }
}

}  // namespace qcli
