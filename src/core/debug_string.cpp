#include "core/debug_string.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

namespace qcli {
namespace {

// Control characters, format characters, surrogates, private use, unassigned code points
// and separators other than the plain space cannot be seen on a terminal; they are shown
// by their code point instead.
bool is_printable(utf8proc_int32_t code_point) {
    if (code_point == ' ') {
        return true;
    }
    switch (utf8proc_category(code_point)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

}  // namespace

void append_debug_string(std::string& out, std::string_view text) {
    // The 2 is for the quotes. This is a lower bound, since escapes make the output longer.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Fast path for printable ASCII, 0x20 to 0x7e. DEL and control bytes fall through to the
        // decoder.
        if (byte >= 0x20 && byte < 0x7f) {
            if (byte == '"' || byte == '\\') {
                out.push_back('\\');
            }
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        utf8proc_int32_t code_point = 0;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                       static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
        // A negative length is utf8proc's error for an ill-formed sequence. Only one byte is
        // skipped, so decoding resumes at the next byte: "\xC3(" gives U+FFFD, then "(".
        if (length <= 0) {
            // Not UTF-8: shown as the replacement character, one per bad byte.
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        switch (code_point) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (is_printable(code_point)) {
                    out.append(text.substr(i, static_cast<std::size_t>(length)));
                } else {
                    out += fmt::format("\\u{{{:x}}}", code_point);
                }
        }
        i += static_cast<std::size_t>(length);
    }
    out.push_back('"');
}

std::string debug_string(std::string_view text) {
    std::string out;
    append_debug_string(out, text);
    return out;
}

}  // namespace qcli
