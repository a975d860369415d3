/*
 * Form-encodes text byte by byte, either appending to a caller's buffer or returning a new string.
 */
#include "rest/url_encoding.hpp"

namespace qcli {

void append_form_urlencoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        // Unsigned, so bytes above 0x7F give hex indexes 8 to 15 rather than a negative value; the
        // UTF-8 bytes C3 A9 become %C3%A9.
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_form_urlencoded(out, text);
    return out;
}

}  // namespace qcli
