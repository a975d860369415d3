#include "core/json_writer.hpp"

namespace qcli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether a string's code points that a terminal acts on, or that reorder what it shows, are
// written as \u escapes: the C1 controls U+0080..U+009F (CSI and OSC among them) and the
// characters of Unicode's Bidi_Control property (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069). A reader gets the same value either way.
enum class Shield { None, Terminal };

// The code point of a shielded character starting at `text[i]`, or 0. Only their first
// bytes (0xC2, 0xD8, 0xE2) send a character here.
char32_t shielded_at(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) {
        // Reading past the end gives 0, which no check below accepts, so a sequence cut off at the
        // end of the text is left as it is.
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    switch (byte(0)) {
        case 0xC2:
            // In UTF-8, C2 80..9F encodes U+0080..U+009F, so the second byte is the code point
            // itself; for example C2 9B gives 0x9B.
            return byte(1) >= 0x80 && byte(1) <= 0x9F ? byte(1) : 0;
        case 0xD8:
            return byte(1) == 0x9C ? 0x061C : 0;
        case 0xE2: {
            // E2 80 xx decodes to 0x2000 + (xx & 0x3F), and E2 81 xx to 0x2040 + (xx & 0x3F). For
            // example, E2 81 A6 gives 0x2066.
            char32_t c = byte(1) == 0x80 || byte(1) == 0x81
                             ? 0x2000 + ((byte(1) & 1u) << 6) + (byte(2) & 0x3Fu)
                             : 0;
            bool bidi = c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                        (c >= 0x2066 && c <= 0x2069);
            // The masking above drops the third byte's top bits, so this check is what rejects a
            // byte like 0x0E that is not a continuation byte.
            return bidi && (byte(2) & 0xC0u) == 0x80 ? c : 0;
        }
        default:
            return 0;
    }
}

void append_u_escape(std::string& out, char32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(kHex[(c >> shift) & 0xf]);
    }
}

void append_string(std::string& out, std::string_view text, Shield shield) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above also land here, so UTF-8 text is copied through unchanged unless
        // it is shielded.
        if (c >= 0x20 && c != '"' && c != '\\') {
            if (shield == Shield::None || (c != 0xC2 && c != 0xD8 && c != 0xE2)) {
                continue;
            }
            char32_t shielded = shielded_at(text, i);
            if (shielded == 0) {
                continue;
            }
            // Pending plain bytes are flushed first, so output order matches input order.
            out.append(text, run, i - run);
            append_u_escape(out, shielded);
            // This skips the remaining bytes of the sequence (two for E2, one for C2 and D8), and
            // the loop's ++i then steps past it.
            i += c == 0xE2 ? 2 : 1;
            run = i + 1;
            continue;
        }
        // Quote, backslash and bytes below 0x20 flush the run and are replaced by their escape.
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
                append_u_escape(out, c);
        }
    }
    // Appends the tail after the last escape, or the whole text if there was none.
    out.append(text, run);
    out.push_back('"');
}

void append_compact(std::string& out, const JsonValue& value, Shield shield) {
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
            append_string(out, value.as_string(), shield);
            return;
        case JsonValue::Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value.as_array()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                append_compact(out, item, shield);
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
                append_string(out, key, shield);
                out.push_back(':');
                append_compact(out, item, shield);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

// `depth` is the indent level of the line holding the closing bracket, and items sit at depth + 1.
// For example, {"a":[1]} at depth 0 becomes {, then two spaces and "a": [, then four spaces and 1,
// then two spaces and ], then }.
void append_pretty_json(std::string& out, const JsonValue& value, std::size_t depth) {
    auto indent = [&out](std::size_t level) { out.append(level * 2, ' '); };
    switch (value.kind()) {
        case JsonValue::Kind::Array: {
            const auto& items = value.as_array();
            // Empty containers stay on one line, so there is no blank indented line inside them.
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
                append_string(out, key, Shield::Terminal);
                out += ": ";
                append_pretty_json(out, item, depth + 1);
            }
            out += "\n";
            indent(depth);
            out += "}";
            return;
        }
        default:
            // Scalars are written as in compact output but with terminal shielding.
            append_compact(out, value, Shield::Terminal);
    }
}

void append_json_string(std::string& out, std::string_view text) {
    // With no shield, only JSON's required escapes are applied.
    append_string(out, text, Shield::None);
}

void append_compact_json(std::string& out, const JsonValue& value) {
    append_compact(out, value, Shield::None);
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
