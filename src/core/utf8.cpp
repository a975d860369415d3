/*
 * Decodes one UTF-8 character at a time under strict rules, encodes a code point back, and tests
 * the White_Space property. decode_utf8 never reads past the end of the text and always consumes
 * at least one byte, so a caller can step through any byte string with it. append_utf8 is its
 * inverse for valid code points.
 */
#include "core/utf8.hpp"

namespace qcli {

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    // Every rejection consumes only the lead byte, so the bytes after it are examined again as
    // characters of their own.
    Utf8Char invalid{lead, 1, false};
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong two-byte forms. F5 to FF and stray continuation bytes
    // start nothing, so they reach the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return invalid;
    }
    // A sequence cut short by the end of the text is invalid; its bytes are not read.
    if (pos + length > text.size()) {
        return invalid;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            return invalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms. E0 80 80 decodes to 0, which is below 0x800, so it is invalid.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return invalid;
    }
    return {cp, length, true};
}

// The byte count is chosen by magnitude alone. For example, 0x3C3 is below 0x800, so it gives the
// two bytes CF 83.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace qcli
