#include "core/json_writer.hpp"

namespace qcli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_pretty_json(std::string& out, const JsonValue& value, std::size_t depth) {
    auto indent = [&out](std::size_t level) { out.append(level * 2, ' '); };
    switch (value.kind()) {
        case JsonValue::Kind::Array: {
            const auto& items = value.as_array();
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            bool first = true;
            for (const auto& item : items) {
                if (!first) {
                    out += ",\n";
                }
                first = false;
                indent(depth + 1);
                append_pretty_json(out, item, depth + 1);
            }
            out += "\n";
            indent(depth);
            out += "]";
            return;
        }
        case JsonValue::Kind::Object: {
            const auto& members = value.as_object();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (const auto& [key, item] : members) {
                if (!first) {
                    out += ",\n";
                }
                first = false;
                indent(depth + 1);
                append_json_string(out, key);
                out += ": ";
                append_pretty_json(out, item, depth + 1);
            }
            out += "\n";
            indent(depth);
            out += "}";
            return;
        }
        default:
            append_compact_json(out, value);
    }
}

void append_json_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xf]);
        }
    }
    out.append(text, run);
    out.push_back('"');
}

void append_compact_json(std::string& out, const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::Null:
            out += "null";
            return;
        case JsonValue::Kind::Bool:
            out += value.as_bool() ? "true" : "false";
            return;
        case JsonValue::Kind::Number:
            append_json_number(out, value.as_number());
            return;
        case JsonValue::Kind::String:
            append_json_string(out, value.as_string());
            return;
        case JsonValue::Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value.as_array()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                append_compact_json(out, item);
            }
            out.push_back(']');
            return;
        }
        case JsonValue::Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.as_object()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                append_json_string(out, key);
                out.push_back(':');
                append_compact_json(out, item);
            }
            out.push_back('}');
            return;
        }
    }
}

std::string to_compact_json(const JsonValue& value) {
    std::string out;
    append_compact_json(out, value);
    return out;
}

std::string to_pretty_json(const JsonValue& value) {
    std::string out;
    append_pretty_json(out, value, 0);
    return out;
}

}  // namespace qcli
