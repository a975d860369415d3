/*
 * Wraps text in double quotes, putting a backslash before each double quote or backslash; all
 * other bytes pass unchanged.
 */
#pragma once
#include <string>
#include <string_view>
namespace qcli {
inline std::string debug_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}
}  // namespace qcli
