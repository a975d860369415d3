#include "ui/text_width.hpp"

#include <utf8proc.h>

#include "core/utf8.hpp"

namespace qcli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kEsc = '\x1b';

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The embeddings, overrides and isolates: they reorder what follows them on the line, so a
// name could make the cells around it read differently from what they hold.
bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the escape sequence starting at `pos` (text[pos] is ESC): a control sequence
// (ESC "[" parameters, intermediates, final byte), an operating-system command (ESC "]" up to
// BEL or ESC "\"), or ESC with one following byte. An unfinished sequence runs to the end.
std::size_t escape_length(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    if (i >= text.size()) {
        return 1;
    }
    char kind = text[i++];
    if (kind == '[') {
        while (i < text.size()) {
            auto b = static_cast<unsigned char>(text[i++]);
            if (b >= 0x40 && b <= 0x7E) {
                break;
            }
            if (b < 0x20 || b > 0x7E) {
                return i - 1 - pos;  // malformed: the sequence ends before this byte
            }
        }
        return i - pos;
    }
    if (kind == ']') {
        while (i < text.size()) {
            if (text[i] == '\a') {
                return i + 1 - pos;
            }
            if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') {
                return i + 2 - pos;
            }
            ++i;
        }
        return i - pos;
    }
    return 2;
}

// Length of a colour sequence ESC "[" [0-9;]* "m" at `pos`, or 0.
std::size_t colour_escape_length(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size() || text[pos] != kEsc || text[pos + 1] != '[') {
        return 0;
    }
    for (std::size_t i = pos + 2; i < text.size(); ++i) {
        char c = text[i];
        if (c == 'm') {
            return i + 1 - pos;
        }
        if (!((c >= '0' && c <= '9') || c == ';')) {
            return 0;
        }
    }
    return 0;
}

enum class Keep { Nothing, Colours, LineLayout };

// Line breaks, tabs and a carriage return that ends a line: they move the cursor only the
// way any printed text does.
bool is_line_layout(std::string_view text, std::size_t pos) {
    char c = text[pos];
    return c == '\n' || c == '\t' || (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
}

std::string replace_controls(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (keep == Keep::LineLayout && is_line_layout(text, pos)) {
            out.push_back(text[pos++]);
            continue;
        }
        if (keep == Keep::Colours) {
            if (std::size_t n = colour_escape_length(text, pos)) {
                out.append(text.substr(pos, n));
                pos += n;
                continue;
            }
        }
        Utf8Char c = decode_utf8(text, pos);
        if (!c.valid || is_control(c.code_point) || is_bidi_control(c.code_point)) {
            out.append(kReplacement);
        } else {
            out.append(text.substr(pos, c.length));
        }
        pos += c.length;
    }
    return out;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == kEsc) {
            pos += escape_length(text, pos);
            continue;
        }
        Utf8Char c = decode_utf8(text, pos);
        pos += c.length;
        if (!c.valid) {
            width += 1;
        } else if (!is_control(c.code_point)) {
            int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c.code_point));
            width += w > 0 ? static_cast<std::size_t>(w) : 0;
        }
    }
    return width;
}

std::string sanitize_service_text(std::string_view text) {
    return replace_controls(text, Keep::Nothing);
}

std::string sanitize_message_text(std::string_view text) {
    return replace_controls(text, Keep::LineLayout);
}

std::string keep_only_colour_escapes(std::string_view text) {
    return replace_controls(text, Keep::Colours);
}

}  // namespace qcli
