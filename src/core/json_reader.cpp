/*
 * Reads JSON text by recursive descent with a single position, pos_, into the text; each step
 * returns false on failure, and only the first error is recorded, with line and column worked out
 * from its offset. Strings without escapes are handed out as views into the text, and the rest are
 * built in a scratch buffer. Numbers are checked against the grammar, then converted: integers to
 * 64 bits where they fit, else doubles. read_value builds a JsonValue and skip_value passes one
 * over. finish refuses trailing bytes and charges the counted memory when an account is set.
 */
#include "core/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/debug_string.hpp"
#include "core/utf8.hpp"

namespace qcli {
namespace {

// Bytes that end the plain run of a string: the closing quote, an escape, a control byte.
bool is_string_special(unsigned char c) {
    // Bytes 0x80 and up count as plain, so multi-byte UTF-8 passes through inside the plain runs.
    return c == '"' || c == '\\' || c < 0x20;
}

// Whether a number text (grammar already checked) whose conversion went out of range
// is too large (true) or too small to be anything but zero (false).
bool magnitude_overflows(std::string_view text) {
    // For "1e400", the digit 1 gives point 1 and the exponent adds 400, so 401 means too large;
    // "1e-400" gives -399, so zero. Leading zeros count nothing, and each zero after the dot that
    // comes before the first significant digit lowers point: "0.001e-330" gives -2 - 330 = -332.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    long long point = 0;  // power of ten of the first significant digit, plus one
    bool seen_significant = false;
    for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
        if (text[i] != '0') {
            seen_significant = true;
        }
        if (seen_significant) {
            ++point;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_ascii_digit(text[i]); ++i) {
            if (seen_significant) {
                continue;
            }
            if (text[i] != '0') {
                seen_significant = true;
            } else {
                --point;
            }
        }
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        // The grammar was checked already, so a byte always follows the e.
        if (text[i] == '+' || text[i] == '-') {
            negative = text[i] == '-';
            ++i;
        }
        for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
            // Accumulation stops once the exponent reaches a billion, so a long run of exponent
            // digits cannot overflow long long.
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (text[i] - '0');
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return point + exponent > 0;
}

}  // namespace

// Names a number in a type error: "integer `5`", "integer `-3`" or "floating point `1.5`", the
// double in its display form without exponent.
std::string unexpected_number_text(const JsonNumber& number) {
    switch (number.kind()) {
        case JsonNumber::Kind::Unsigned:
            return fmt::format("integer `{}`", number.as_unsigned());
        case JsonNumber::Kind::Signed:
            return fmt::format("integer `{}`", number.as_signed());
        case JsonNumber::Kind::Float:
            break;
    }
    return fmt::format("floating point `{}`", float_display_text(number.as_float()));
}

bool JsonReader::fail_at(std::size_t offset, std::string message) {
    if (failed_) {
        return false;
    }
    offset = std::min(offset, text_.size());
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    const char* data = text_.data();
    const void* hit;
    std::size_t from = 0;
    while (from < offset && (hit = std::memchr(data + from, '\n', offset - from)) != nullptr) {
        from = static_cast<std::size_t>(static_cast<const char*>(hit) - data) + 1;
        ++line;
        line_start = from;
    }
    failed_ = true;
    error_ = JsonError{std::move(message), line, offset - line_start};
    return false;
}

bool JsonReader::fail(std::string message) {
    return fail_at(pos_, std::move(message));
}

// The byte at pos_ is counted as consumed, so the column stands just past the byte that was
// refused.
bool JsonReader::fail_peek(std::string message) {
    return fail_at(pos_ + 1, std::move(message));
}

// ---- strings ------------------------------------------------------------------------

bool JsonReader::read_hex4(std::uint32_t& out) {
    // Each byte is consumed before it is checked, so a bad hex digit is reported just after it;
    // digits are taken most significant first.
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        int digit = ascii_hex_value(text_[pos_]);
        ++pos_;
        if (digit < 0) {
            return fail("unexpected end of hex escape");
        }
        out = out * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// The reader stands just after a backslash.
bool JsonReader::decode_escape(std::string& scratch) {
    if (pos_ >= text_.size()) {
        return fail("EOF while parsing a string");
    }
    char c = text_[pos_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            scratch.push_back(c);
            return true;
        case 'b':
            scratch.push_back('\b');
            return true;
        case 'f':
            scratch.push_back('\f');
            return true;
        case 'n':
            scratch.push_back('\n');
            return true;
        case 'r':
            scratch.push_back('\r');
            return true;
        case 't':
            scratch.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return fail("invalid escape");
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) {
        return false;
    }
    // A trailing surrogate with no leading one before it is refused.
    if (unit >= 0xdc00 && unit <= 0xdfff) {
        return fail("invalid unicode code point");
    }
    if (unit >= 0xd800 && unit <= 0xdbff) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        if (text_[pos_] != '\\') {
            return fail_peek("lone leading surrogate in hex escape");
        }
        if (pos_ + 1 >= text_.size()) {
            // The backslash is the last byte, so the error is placed at the end of the text.
            pos_ = text_.size();
            return fail("EOF while parsing a string");
        }
        if (text_[pos_ + 1] != 'u') {
            return fail_at(pos_ + 2, "lone leading surrogate in hex escape");
        }
        pos_ += 2;
        std::uint32_t low = 0;
        if (!read_hex4(low)) {
            return false;
        }
        if (low < 0xdc00 || low > 0xdfff) {
            return fail("lone leading surrogate in hex escape");
        }
        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(scratch, unit);
    return true;
}

bool JsonReader::read_string(std::string_view& out, std::string& scratch) {
    // The reader stands on the opening quote. When the first special byte is the closing quote,
    // out views the text and nothing is copied. Otherwise the plain prefix is copied into scratch
    // and decoding goes on there; out then views scratch, which must outlive it.
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t i = pos_;
    while (i < size && !is_string_special(static_cast<unsigned char>(data[i]))) {
        ++i;
    }
    if (i < size && data[i] == '"') {
        out = text_.substr(start, i - start);
        pos_ = i + 1;
        return true;
    }
    scratch.assign(data + start, i - start);
    pos_ = i;
    for (;;) {
        if (pos_ >= size) {
            return fail("EOF while parsing a string");
        }
        auto c = static_cast<unsigned char>(data[pos_]);
        if (c == '"') {
            ++pos_;
            out = scratch;
            return true;
        }
        if (c == '\\') {
            ++pos_;
            if (!decode_escape(scratch)) {
                return false;
            }
            continue;
        }
        // A raw control byte is consumed before failing, so the column counts it.
        if (c < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        std::size_t run = pos_;
        while (run < size && !is_string_special(static_cast<unsigned char>(data[run]))) {
            ++run;
        }
        scratch.append(data + pos_, run - pos_);
        pos_ = run;
    }
}

bool JsonReader::read_string(std::string& out) {
    std::string_view view;
    std::string scratch;
    if (!read_string(view, scratch)) {
        return false;
    }
    // A view into scratch means escapes were decoded, so scratch is moved out instead of copied.
    if (view.data() == scratch.data()) {
        out = std::move(scratch);
    } else {
        out.assign(view);
    }
    return true;
}

bool JsonReader::skip_string() {
    std::string_view ignored;
    std::string scratch;
    return read_string(ignored, scratch);
}

// ---- numbers and literals -----------------------------------------------------------

bool JsonReader::scan_number(bool& is_integer) {
    // Only the grammar is checked, and pos_ is left after the number. A zero may not be followed
    // by a digit, so "01" fails. A dot or an e needs at least one digit after it, so "1." and
    // "1e+" fail. A fraction or an exponent makes the number non-integer, so "1.0" and "1e2"
    // become doubles.
    is_integer = true;
    const std::size_t size = text_.size();
    if (pos_ < size && text_[pos_] == '-') {
        ++pos_;
    }
    if (pos_ >= size) {
        return fail("EOF while parsing a value");
    }
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < size && is_ascii_digit(text_[pos_])) {
            return fail_peek("invalid number");
        }
    } else if (is_ascii_digit(text_[pos_])) {
        while (pos_ < size && is_ascii_digit(text_[pos_])) {
            ++pos_;
        }
    } else {
        return fail_peek("invalid number");
    }
    if (pos_ < size && text_[pos_] == '.') {
        is_integer = false;
        ++pos_;
        if (pos_ >= size) {
            return fail("EOF while parsing a value");
        }
        if (!is_ascii_digit(text_[pos_])) {
            return fail_peek("invalid number");
        }
        while (pos_ < size && is_ascii_digit(text_[pos_])) {
            ++pos_;
        }
    }
    if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_integer = false;
        ++pos_;
        if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (pos_ >= size) {
            return fail("EOF while parsing a value");
        }
        if (!is_ascii_digit(text_[pos_])) {
            return fail_peek("invalid number");
        }
        while (pos_ < size && is_ascii_digit(text_[pos_])) {
            ++pos_;
        }
    }
    return true;
}

bool JsonReader::read_number(JsonNumber& out) {
    const std::size_t start = pos_;
    bool is_integer = false;
    if (!scan_number(is_integer)) {
        return false;
    }
    std::string_view text = text_.substr(start, pos_ - start);
    const bool negative = text[0] == '-';
    // from_chars reports too many digits as out of range, and the text then takes the double path,
    // so 18446744073709551616 (2^64) becomes a double.
    if (is_integer) {
        std::string_view digits = negative ? text.substr(1) : text;
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc()) {
            if (!negative) {
                out = JsonNumber::from_unsigned(magnitude);
                return true;
            }
            // -0 is no integer: it is kept as the floating-point negative zero.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                // For -9223372036854775808 the magnitude 2^63 wraps to itself in unsigned
                // arithmetic and converts to the least int64.
                out = JsonNumber::from_signed(
                    static_cast<std::int64_t>(0 - magnitude));  // two's complement wrap
                return true;
            }
        }
        // Beyond 64 bits (or -0): a floating-point number.
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports both overflow and underflow as out of range, and magnitude_overflows
    // tells them apart. An underflow is kept as a zero with the text's sign, so 1e-400 reads as
    // 0.0 while 1e400 fails.
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_overflows(text)) {
            return fail("number out of range");
        }
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(value)) {
        return fail("number out of range");
    }
    out = JsonNumber::from_float(value);
    return true;
}

// Each byte is consumed before it is compared: "nul" at the end fails with the EOF message, and
// "nulx" fails with "expected ident", placed after the x.
bool JsonReader::expect_literal(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a value");
        }
        char c = text_[pos_++];
        if (c != expected) {
            return fail("expected ident");
        }
    }
    return true;
}

bool JsonReader::read_literal() {
    // Called after a peek has found n, t or f. Any other byte is put back and reported as not
    // starting a value.
    char c = text_[pos_++];
    switch (c) {
        case 'n':
            return expect_literal("ull");
        case 't':
            return expect_literal("rue");
        case 'f':
            return expect_literal("alse");
        default:
            --pos_;
            return fail_peek("expected value");
    }
}

// ---- structure ----------------------------------------------------------------------

bool JsonReader::enter() {
    // budget_ is only lowered while it is above 1; each success spends one level of nesting.
    if (budget_ <= 1) {
        return fail_peek("recursion limit exceeded");
    }
    --budget_;
    return true;
}

bool JsonReader::next_item(char closing, std::string_view eof_message,
                           std::string_view expected_message, bool& first, bool& more) {
    // Tells whether another item follows without consuming the closer, which the caller passes
    // when more is false. No comma is wanted before the first item and one is required after it,
    // so "[1 2]" fails with the expected message and "[1,]" as a trailing comma.
    int c = peek();
    if (c == closing) {
        more = false;
        return true;
    }
    if (c == kEnd) {
        return fail_peek(std::string(eof_message));
    }
    if (first) {
        first = false;
    } else if (c == ',') {
        ++pos_;
        c = peek();
        if (c == closing) {
            return fail_peek("trailing comma");
        }
        if (c == kEnd) {
            return fail_peek("EOF while parsing a value");
        }
    } else {
        return fail_peek(std::string(expected_message));
    }
    more = true;
    return true;
}

bool JsonReader::next_element(bool& first, bool& more) {
    return next_item(']', "EOF while parsing a list", "expected `,` or `]`", first, more);
}

bool JsonReader::next_key(bool& first, bool& more) {
    if (!next_item('}', "EOF while parsing an object", "expected `,` or `}`", first, more)) {
        return false;
    }
    // The key's quote is checked here but left for the caller to read.
    if (more && peek() != '"') {
        return fail_peek("key must be a string");
    }
    return true;
}

bool JsonReader::read_colon() {
    int c = peek();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c == kEnd) {
        return fail_peek("EOF while parsing an object");
    }
    return fail_peek("expected `:`");
}

bool JsonReader::close_array() {
    int c = peek();
    if (c == ']') {
        ++pos_;
        return true;
    }
    // A comma means more items than were to be read: before the closer it is a trailing comma, and
    // otherwise trailing characters.
    if (c == ',') {
        ++pos_;
        if (peek() == ']') {
            return fail_peek("trailing comma");
        }
        return fail_peek("trailing characters");
    }
    if (c == kEnd) {
        return fail_peek("EOF while parsing a list");
    }
    return fail_peek("trailing characters");
}

bool JsonReader::finish() {
    if (peek() != kEnd) {
        return fail_peek("trailing characters");
    }
    // Memory is charged only when a memory account was given.
    return memory_ == nullptr || charge_now();
}

bool JsonReader::charge_now() {
    // uncharged_ is cleared before add, so the same bytes are never charged twice, even when add
    // refuses them; a false from add is reported as going over the limit.
    std::size_t bytes = std::exchange(uncharged_, 0);
    if (memory_->add(bytes)) {
        return true;
    }
    return fail(fmt::format("what was read takes more than the {} bytes that may be held",
                            memory_->budget()->limit()));
}

// ---- whole values -------------------------------------------------------------------

bool JsonReader::skip_value() {
    // Open containers as a stack of '[' and '{': memory grows with depth, never the
    // call stack, so a document of a million brackets costs a megabyte and no crash.
    std::string open;
    // A container pushes its bracket and loops back to its first value, while an empty one such as
    // "[]" is consumed whole and ends as a value. For "[[1],2]": two pushes, then 1 is read; the
    // inner loop closes the inner list, meets the comma and breaks to read 2, then closes the
    // outer list and returns on an empty stack.
    for (;;) {
        // A value is expected here.
        int c = peek();
        switch (c) {
            case kEnd:
                return fail_peek("EOF while parsing a value");
            case '"':
                if (!skip_string()) {
                    return false;
                }
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                JsonNumber ignored;
                if (!read_number(ignored)) {
                    return false;
                }
                break;
            }
            case 'n':
            case 't':
            case 'f':
                if (!read_literal()) {
                    return false;
                }
                break;
            case '[': {
                ++pos_;
                bool first = true;
                bool more = false;
                if (!next_element(first, more)) {
                    return false;
                }
                if (!more) {
                    ++pos_;
                    break;
                }
                open.push_back('[');
                continue;
            }
            case '{': {
                ++pos_;
                bool first = true;
                bool more = false;
                if (!next_key(first, more)) {
                    return false;
                }
                if (!more) {
                    ++pos_;
                    break;
                }
                if (!skip_string() || !read_colon()) {
                    return false;
                }
                open.push_back('{');
                continue;
            }
            default:
                return fail_peek("expected value");
        }
        // A value ended: close what closes, or go on with the next element or member.
        for (;;) {
            if (open.empty()) {
                return true;
            }
            // A separator is required after a value, so first is false here.
            bool first = false;
            bool more = false;
            if (open.back() == '[') {
                if (!next_element(first, more)) {
                    return false;
                }
                if (more) {
                    break;
                }
            } else {
                if (!next_key(first, more)) {
                    return false;
                }
                if (more) {
                    if (!skip_string() || !read_colon()) {
                        return false;
                    }
                    break;
                }
            }
            // next_item saw the closer without consuming it, so it is passed here and its bracket
            // popped.
            ++pos_;
            open.pop_back();
        }
    }
}

bool JsonReader::read_value(JsonValue& out) {
    int c = peek();
    switch (c) {
        case kEnd:
            return fail_peek("EOF while parsing a value");
        case '"': {
            std::string text;
            if (!read_string(text)) {
                return false;
            }
            out = JsonValue(std::move(text));
            return true;
        }
        case 'n':
        case 't':
        case 'f':
            if (!read_literal()) {
                return false;
            }
            // The literal was checked in full; its first byte tells which value it is.
            out = c == 'n' ? JsonValue() : JsonValue(c == 't');
            return true;
        case '[': {
            JsonValue::Array items;
            // Each element is made in place at the back of the list and read into it; nested
            // values recurse through read_value.
            if (!read_elements([&] {
                    items.emplace_back();
                    return read_value(items.back());
                })) {
                return false;
            }
            out = JsonValue(std::move(items));
            return true;
        }
        case '{': {
            JsonValue::Object members;
            if (!read_members([&] {
                    std::string key;
                    JsonValue value;
                    if (!read_string(key) || !read_colon() || !read_value(value)) {
                        return false;
                    }
                    // A key given twice keeps its last value.
                    members.insert_or_assign(std::move(key), std::move(value));
                    return true;
                })) {
                return false;
            }
            out = JsonValue(std::move(members));
            return true;
        }
        default:
            if (c == '-' || is_ascii_digit(c)) {
                JsonNumber number;
                if (!read_number(number)) {
                    return false;
                }
                out = JsonValue(number);
                return true;
            }
            return fail_peek("expected value");
    }
}

bool JsonReader::fail_invalid_type(std::string_view found, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool JsonReader::fail_wrong_type(std::string_view expected) {
    // Reports the value at pos_ as the wrong type. A scalar is read first, so its text can be
    // named and the error stands after it, as in "invalid type: integer `5`, expected " followed
    // by the caller's text. A list or map is only named, not read.
    int c = peek();
    switch (c) {
        case kEnd:
            return fail_peek("EOF while parsing a value");
        case 'n':
        case 't':
        case 'f':
            if (!read_literal()) {
                return false;
            }
            return fail_invalid_type(c == 'n'   ? "null"
                                     : c == 't' ? "boolean `true`"
                                                : "boolean `false`",
                                     expected);
        case '"': {
            std::string text;
            if (!read_string(text)) {
                return false;
            }
            return fail_invalid_type("string " + debug_string(text), expected);
        }
        case '[':
            return fail_invalid_type("sequence", expected);
        case '{':
            return fail_invalid_type("map", expected);
        default:
            if (c == '-' || is_ascii_digit(c)) {
                JsonNumber number;
                if (!read_number(number)) {
                    return false;
                }
                return fail_invalid_type(unexpected_number_text(number), expected);
            }
            return fail_peek("expected value");
    }
}

std::expected<JsonValue, JsonError> parse_json_text(std::string_view text) {
    // One value must fill the whole text; finish refuses anything after it.
    JsonReader reader(text);
    JsonValue value;
    if (!reader.read_value(value) || !reader.finish()) {
        return std::unexpected(reader.error());
    }
    return value;
}

}  // namespace qcli
