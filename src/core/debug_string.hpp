// The debug form of a text: how every value's debug text shows a string.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

// Appends `text` in double quotes with a double quote and a backslash escaped, tab, line
// feed, carriage return and NUL as \t, \n, \r and \0, and every other control or
// non-printable character as \u{hex}. Everything else, non-ASCII included, stays as it is.
void append_debug_string(std::string& out, std::string_view text);

std::string debug_string(std::string_view text);

}  // namespace qcli
