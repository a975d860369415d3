// Debug text of plain values and containers, the one-line form in which values are shown
// (a record as `Name { field: value }`, lists in brackets, None / Some(..)). Records and
// enumerations provide `append_debug_text(std::string&, const T&)` beside their type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/debug_string.hpp"

namespace qcli {

inline void append_debug_text(std::string& out, const std::string& text) {
    append_debug_string(out, text);
}
inline void append_debug_text(std::string& out, std::int32_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
inline void append_debug_text(std::string& out, bool value) {
    out += value ? "true" : "false";
}

template <typename T>
void append_debug_text(std::string& out, const std::vector<T>& items);

template <typename T>
void append_debug_text(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    append_debug_text(out, *value);
    out += ")";
}

template <typename T>
void append_debug_text(std::string& out, const std::vector<T>& items) {
    out += "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += ", ";
        }
        first = false;
        append_debug_text(out, item);
    }
    out += "]";
}

template <typename T>
std::string debug_text(const std::vector<T>& items) {
    std::string out;
    append_debug_text(out, items);
    return out;
}

template <typename T>
std::string debug_text(const std::optional<T>& value) {
    std::string out;
    append_debug_text(out, value);
    return out;
}

}  // namespace qcli
