/*
 * Holds a JSON number as one of three kinds in a tagged union and turns doubles into text.
 * shortest_digits takes the shortest round-trip digits from std::to_chars in scientific form.
 * append_json_number lays them out for the writer, with an exponent outside a set range, while
 * float_display_text always writes them in full positional form.
 */
#include "core/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace qcli {
namespace {

// The shortest digits that read back as `value` and the exponent of the first digit:
// value = 0.DIGITS * 10^point (so 1.5 gives "15" and 1). `value` is finite and not zero.
struct Digits {
    std::string digits;
    int point = 0;
};

// With no precision given, scientific to_chars yields the shortest digits that read back exactly,
// as "1.5e+00" for 1.5: the dot is dropped to leave "15", and exponent 0 becomes point 1. fabs
// leaves the sign off; callers write it.
Digits shortest_digits(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto e = text.find('e');
    Digits out;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            out.digits.push_back(c);
        }
    }
    int exponent = 0;
    auto exp_text = text.substr(e + 1);
    // from_chars takes no leading plus, so "+16" is cut to "16"; a minus, as in "-07", it reads
    // itself.
    if (!exp_text.empty() && exp_text[0] == '+') {
        exp_text.remove_prefix(1);
    }
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    out.point = exponent + 1;
    return out;
}

}  // namespace

JsonNumber JsonNumber::from_unsigned(std::uint64_t value) {
    JsonNumber n;
    n.kind_ = Kind::Unsigned;
    n.unsigned_ = value;
    return n;
}

JsonNumber JsonNumber::from_signed(std::int64_t value) {
    if (value >= 0) {
        return from_unsigned(static_cast<std::uint64_t>(value));
    }
    JsonNumber n;
    n.kind_ = Kind::Signed;
    n.signed_ = value;
    return n;
}

JsonNumber JsonNumber::from_float(double value) {
    JsonNumber n;
    n.kind_ = Kind::Float;
    n.float_ = value;
    return n;
}

bool JsonNumber::operator==(const JsonNumber& other) const {
    // Kinds must match, so the integer 5 and the double 5.0 are unequal; doubles compare with ==,
    // so NaN equals nothing and 0.0 equals -0.0.
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case Kind::Unsigned:
            return unsigned_ == other.unsigned_;
        case Kind::Signed:
            return signed_ == other.signed_;
        case Kind::Float:
            return float_ == other.float_;
    }
    return false;
}

void append_json_number(std::string& out, const JsonNumber& number) {
    switch (number.kind()) {
        case JsonNumber::Kind::Unsigned:
            fmt::format_to(std::back_inserter(out), "{}", number.as_unsigned());
            return;
        case JsonNumber::Kind::Signed:
            fmt::format_to(std::back_inserter(out), "{}", number.as_signed());
            return;
        case JsonNumber::Kind::Float:
            break;
    }
    double value = number.as_float();
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign goes out before the zero test, so -0.0 is written "-0.0".
    if (std::signbit(value)) {
        out.push_back('-');
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    auto [digits, point] = shortest_digits(value);
    const int length = static_cast<int>(digits.size());
    // A whole number of up to 16 digits is written in full: 2000.0 gives digits "2" and point 4,
    // so "2000.0". 1e16 has point 17 and takes the exponent form "1e16".
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        // The exponent is that of the first digit, one less than point: 1.5e20 has digits "15" and
        // point 21, written "1.5e20".
        fmt::format_to(std::back_inserter(out), "e{}", point - 1);
    }
}

std::string float_display_text(double value) {
    // NaN is tested before the sign, so it never carries one.
    if (std::isnan(value)) {
        return "NaN";
    }
    std::string out;
    if (std::signbit(value)) {
        out.push_back('-');
    }
    if (std::isinf(value)) {
        return out + "inf";
    }
    if (value == 0) {
        return out + "0.0";
    }
    auto [digits, point] = shortest_digits(value);
    const int length = static_cast<int>(digits.size());
    // No range bound applies here: 1e-7 becomes "0.0000001", and 1e300 becomes a 1, 300 zeros and
    // ".0".
    if (point >= length) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    }
    return out;
}

}  // namespace qcli
