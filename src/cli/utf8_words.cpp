/*
 * Decodes raw bytes as UTF-8 one code point at a time, putting U+FFFD in place of each maximal
 * invalid prefix, and re-encodes that reading when a word must be shown. Valid input is returned
 * unchanged, without decoding.
 */
#include "cli/utf8_words.hpp"

#include <cstddef>
#include <cstdint>

namespace qcli {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`. On an invalid sequence returns false and sets `length`
// to the number of bytes that form the maximal invalid prefix (at least 1).
bool decode_one(std::string_view s, std::size_t pos, char32_t& out, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        length = 1;
        return true;
    }
    std::size_t need;
    char32_t cp;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 upward start no well-formed sequence and fall through to a
    // one-byte error; only the second byte has a narrowed range, set per lead below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // overlong
        if (b0 == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;  // overlong
        if (b0 == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        length = 1;
        return false;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // A sequence cut short by the end of the bytes is one error over what is there: E2 82 at
        // the end gives length 2 and a single U+FFFD.
        if (pos + i >= s.size()) {
            length = i;
            return false;
        }
        std::uint8_t b = byte(pos + i);
        std::uint8_t min = i == 1 ? lo : 0x80;
        std::uint8_t max = i == 1 ? hi : 0xBF;
        // Stopping at the first bad continuation leaves that byte to the next call: E0 80 fails at
        // 80 with length 1, then 80 fails alone as a lead, giving two U+FFFD.
        if (b < min || b > max) {
            length = i;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    length = need + 1;
    return true;
}

// Only given decoded scalar values or U+FFFD, so the four-byte branch stays within U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::vector<char32_t> code_points(std::string_view bytes) {
    std::vector<char32_t> points;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp;
        std::size_t length;
        points.push_back(decode_one(bytes, pos, cp, length) ? cp : kReplacement);
        pos += length;
    }
    return points;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string text;
    for (char32_t cp : code_points(bytes)) {
        append_utf8(text, cp);
    }
    return text;
}

}  // namespace qcli
