/*
 * Checks the header names and values of a request before they are sent, and splits the field lines
 * of a response into name and value pairs. Names must be non-empty tokens. Values may hold any
 * byte except control characters other than tab. Response lines are read leniently: nothing in
 * them is validated, and a line that fits no form is dropped.
 */
#include "rest/header_grammar.hpp"

#include <cstring>
#include <string>

namespace qcli {

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    // strchr also finds the terminating NUL when c is 0, so the explicit check keeps a zero byte
    // out of names.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool valid_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char ch : name) {
        if (!is_token_char(static_cast<unsigned char>(ch))) {
            return false;
        }
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        // The cast makes bytes 0x80 and up compare as large values, so they pass instead of
        // looking negative and falling below 0x20.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            continue;
        }
        // CR (0x0D), LF (0x0A) and DEL fail here; a space (0x20) and 0xC3 pass.
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

void add_header_field(std::vector<HttpHeader>& headers, std::string_view line) {
    if (line.empty()) {
        return;
    }
    // With no earlier field, a line that starts with a blank has nothing to continue and is read
    // as a "Name: value" line instead.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        // An obsolete folded line continues the previous value.
        auto& value = headers.back().value;
        value.push_back(' ');
        value.append(trim_blanks(line));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon splits, so "X-A: b:c" gives name "X-A" and value "b:c"; the name is
        // kept untrimmed and unchecked.
        headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                     std::string(trim_blanks(line.substr(colon + 1)))});
    }
}

}  // namespace qcli
