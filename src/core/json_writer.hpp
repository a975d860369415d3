// Writing JSON: compact for request bodies, pretty for what users and scripts read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace qcli {

// Appends `text` as a JSON string: a double quote and a backslash escaped, backspace,
// form feed, line feed, carriage return and tab as \b \f \n \r \t, other bytes below
// 0x20 as \u00xx, everything else (non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

// No blank or line break anywhere.
std::string to_compact_json(const JsonValue& value);
void append_compact_json(std::string& out, const JsonValue& value);

// Two-blank indentation, "key": value, object keys in ascending byte order, empty arrays
// and objects as [] and {}. No line break at the end: callers add their own. Strings as
// append_json_string writes them, except that the C1 controls (U+0080..U+009F) and the bidi
// controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) are \u escapes too: these
// documents are read on terminals, where such a character in a service text could drive the
// terminal or make the text look like another.
std::string to_pretty_json(const JsonValue& value);
// The same for `value` standing at nesting level `depth` of a larger document (its inner
// lines indented by 2 * (depth + 1) blanks), for documents written piece by piece.
void append_pretty_json(std::string& out, const JsonValue& value, std::size_t depth);

}  // namespace qcli
