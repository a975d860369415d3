// Reading UTF-8 one code point at a time, without allocating. Texts from the service are
// UTF-8, but nothing here trusts that: a byte that does not start a well-formed sequence is
// reported as invalid and taken alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

struct Utf8Char {
    char32_t code_point;  // for an invalid byte: the byte's value
    std::size_t length;   // bytes consumed, at least 1
    bool valid;
};

// Decodes the character at `pos` (which must be before the end). Overlong forms, surrogates
// and values above U+10FFFF are invalid.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// The Unicode White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// Appends the UTF-8 form of a valid code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qcli
