/*
 * Builds generic JSON values from initializer lists, looks up object members by key, and renders
 * any value as one line of debug text. The debug renderer recurses through arrays and objects, so
 * its call depth follows the value's nesting. Numbers go through append_json_number and strings
 * and keys through append_debug_string. Object members come out in the map's ascending key order,
 * not in the order they were inserted.
 */
#include "core/json_value.hpp"

#include "core/debug_string.hpp"

namespace qcli {

JsonValue JsonValue::object(std::initializer_list<std::pair<const std::string, JsonValue>> items) {
    Object object;
    for (const auto& [key, value] : items) {
        // insert_or_assign lets a later pair overwrite an earlier one with the same key, so {{"a",
        // 1}, {"a", 2}} yields {"a": 2}.
        object.insert_or_assign(key, value);
    }
    return JsonValue(std::move(object));
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> items) {
    return JsonValue(Array(items));
}

// Out of line: inlined into callers, GCC 12 under ASan warns of the optional's text being
// read uninitialised on the path where it is absent.
JsonValue JsonValue::text_or_null(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue();
}

const JsonValue* JsonValue::find(std::string_view key) const {
    // A non-object gives nullptr here instead of reaching as_object, whose std::get would throw on
    // another kind.
    if (!is_object()) {
        return nullptr;
    }
    const auto& object = as_object();
    // The map's std::less<> comparator is transparent, so the string_view key is compared directly
    // without building a std::string.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

void append_debug_text(std::string& out, const JsonValue& value) {
    // Kind is the variant's index, so each of the six alternatives has exactly one case here.
    switch (value.kind()) {
        case JsonValue::Kind::Null:
            out += "Null";
            return;
        case JsonValue::Kind::Bool:
            out += value.as_bool() ? "Bool(true)" : "Bool(false)";
            return;
        case JsonValue::Kind::Number:
            out += "Number(";
            append_json_number(out, value.as_number());
            out += ")";
            return;
        case JsonValue::Kind::String:
            out += "String(";
            append_debug_string(out, value.as_string());
            out += ")";
            return;
        case JsonValue::Kind::Array: {
            out += "Array [";
            bool first = true;
            for (const auto& item : value.as_array()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                append_debug_text(out, item);
            }
            out += "]";
            return;
        }
        case JsonValue::Kind::Object: {
            out += "Object {";
            bool first = true;
            for (const auto& [key, item] : value.as_object()) {
                // Members are joined by ", " with no separator before the first, the same as the
                // array branch.
                out += first ? "" : ", ";
                first = false;
                append_debug_string(out, key);
                out += ": ";
                append_debug_text(out, item);
            }
            out += "}";
            return;
        }
    }
}

std::string debug_text(const JsonValue& value) {
    std::string out;
    append_debug_text(out, value);
    return out;
}

}  // namespace qcli
