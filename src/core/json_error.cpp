/*
 * Renders a JsonError for debugging: its message through append_debug_string, then the line and
 * column it names.
 */
#include "core/json_error.hpp"

#include <fmt/format.h>

#include "core/debug_string.hpp"

namespace qcli {

std::string debug_text(const JsonError& error) {
    std::string out = "Error(";
    append_debug_string(out, error.message);
    out += fmt::format(", line: {}, column: {})", error.line, error.column);
    return out;
}

}  // namespace qcli
