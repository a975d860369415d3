/*
 * Builds, compares and reads generic YAML values held in one variant whose alternatives the kind()
 * switch maps by position, so that order must match the declaration in the header. The factories
 * funnel every value through of(), and unsigned_integer folds values that fit into int64 so each
 * integer has a single stored form. Equality checks the stored alternative first and then compares
 * by kind, recursing through sequences, mappings and tagged values. The second half resolves a
 * plain scalar by trying null words, boolean words, an integer, then a float, and otherwise keeps
 * the text.
 */
#include "core/yaml_value.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

namespace qcli {

YamlTagged::YamlTagged(std::string tag, YamlValue value)
    : tag(std::move(tag)), value(std::make_unique<YamlValue>(std::move(value))) {}

// A deep copy: the copy gets its own YamlValue, so the two never share or alias the inner value.
YamlTagged::YamlTagged(const YamlTagged& other)
    : tag(other.tag), value(std::make_unique<YamlValue>(*other.value)) {}

YamlTagged& YamlTagged::operator=(const YamlTagged& other) {
    // Self-assignment is skipped, because building the new value from *other.value and then
    // replacing value would otherwise be needed in that order to stay correct.
    if (this != &other) {
        tag = other.tag;
        value = std::make_unique<YamlValue>(*other.value);
    }
    return *this;
}

YamlTagged::~YamlTagged() = default;

bool operator==(const YamlTagged& a, const YamlTagged& b) {
    return a.tag == b.tag && *a.value == *b.value;
}

YamlValue YamlValue::boolean(bool value) {
    return of(value);
}

YamlValue YamlValue::integer(std::int64_t value) {
    return of(value);
}

YamlValue YamlValue::unsigned_integer(std::uint64_t value) {
    // Only values above INT64_MAX stay uint64: for example 5 becomes int64 5, while 2^63 is kept
    // as uint64 9223372036854775808.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return integer(static_cast<std::int64_t>(value));
    }
    return of(value);
}

YamlValue YamlValue::floating(double value) {
    return of(value);
}

YamlValue YamlValue::text(std::string value) {
    return of(std::move(value));
}

YamlValue YamlValue::sequence(Sequence items) {
    return of(std::move(items));
}

YamlValue YamlValue::mapping(Mapping entries) {
    return of(std::move(entries));
}

YamlValue YamlValue::tagged(std::string tag, YamlValue value) {
    return of(YamlTagged(std::move(tag), std::move(value)));
}

YamlValue::Kind YamlValue::kind() const {
    // The case numbers are the variant's alternative indexes: 0 monostate, 1 bool, 2 int64, 3
    // uint64, 4 double, 5 string, 6 Sequence, 7 Mapping, and anything later is YamlTagged.
    switch (value_.index()) {
        case 0:
            return Kind::Null;
        case 1:
            return Kind::Bool;
        case 2:
        case 3:
            return Kind::Integer;
        case 4:
            return Kind::Float;
        case 5:
            return Kind::Text;
        case 6:
            return Kind::Sequence;
        case 7:
            return Kind::Mapping;
        default:
            return Kind::Tagged;
    }
}

std::string YamlValue::integer_text() const {
    if (const auto* small = std::get_if<std::int64_t>(&value_)) {
        return std::to_string(*small);
    }
    return std::to_string(std::get<std::uint64_t>(value_));
}

namespace {

bool mappings_equal(const YamlValue::Mapping& a, const YamlValue::Mapping& b) {
    // Equal sizes plus each key of `a` being found in `b` with an equal value is enough, because a
    // mapping holds each key once.
    if (a.size() != b.size()) {
        return false;
    }
    // Written documents keep their key order, so the usual comparison is pair by pair.
    bool same_order = true;
    for (std::size_t i = 0; i < a.size() && same_order; ++i) {
        same_order = a[i].first == b[i].first;
    }
    if (same_order) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i].second == b[i].second)) {
                return false;
            }
        }
        return true;
    }
    // Keys in another order fall back to a search of `b` for each key of `a`, quadratic in the
    // size; {a: 1, b: 2} equals {b: 2, a: 1}.
    for (const auto& [key, value] : a) {
        bool found = false;
        for (const auto& [other_key, other_value] : b) {
            if (key == other_key) {
                if (!(value == other_value)) {
                    return false;
                }
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool operator==(const YamlValue& a, const YamlValue& b) {
    // Different alternatives never compare equal, so int64 1 differs from double 1.0 and null
    // differs from false.
    if (a.value_.index() != b.value_.index()) {
        return false;
    }
    switch (a.kind()) {
        case YamlValue::Kind::Float: {
            double x = a.as_float();
            double y = b.as_float();
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case YamlValue::Kind::Mapping:
            return mappings_equal(a.as_mapping(), b.as_mapping());
        default:
            // The variant's own equality calls operator== of each element, so sequences and tagged
            // values compare their items by these same rules.
            return a.value_ == b.value_;
    }
}

// ---- plain scalars ------------------------------------------------------------------

namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

std::string without_underscores(std::string_view digits) {
    std::string cleaned;
    for (char c : digits) {
        if (c != '_') {
            cleaned.push_back(c);
        }
    }
    return cleaned;
}

// An integer in `base` with `_` separators; nullopt when it is none or above 2^64-1.
std::optional<std::uint64_t> read_magnitude(std::string_view digits, int base) {
    // A leading `_` is refused, while later ones are dropped: "1_000" reads as 1000 but "_1" and
    // "0x_1" are no integer.
    if (digits.empty() || digits.front() == '_') {
        return std::nullopt;
    }
    std::string cleaned = without_underscores(digits);
    std::uint64_t value = 0;
    // from_chars takes neither a sign nor a base prefix, and reports result_out_of_range past
    // 2^64-1, which also makes this nullopt.
    auto [end, error] =
        std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), value, base);
    if (cleaned.empty() || error != std::errc() || end != cleaned.data() + cleaned.size()) {
        return std::nullopt;
    }
    return value;
}

bool all_decimal(std::string_view digits) {
    if (digits.empty() || digits.front() == '_') {
        return false;
    }
    for (char c : digits) {
        if (c != '_' && (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

std::optional<YamlValue> read_integer(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::optional<std::uint64_t> magnitude;
    // The prefix chooses the base after any sign: "0x1F" is 31, "0b101" is 5, "017" is octal 15,
    // and a lone "0" is decimal.
    if (rest.starts_with("0x")) {
        magnitude = read_magnitude(rest.substr(2), 16);
    } else if (rest.starts_with("0b")) {
        magnitude = read_magnitude(rest.substr(2), 2);
    } else if (rest.size() > 1 && rest.front() == '0') {
        magnitude = read_magnitude(rest.substr(1), 8);
    } else {
        magnitude = read_magnitude(rest, 10);
    }
    if (!magnitude) {
        return std::nullopt;
    }
    if (!negative) {
        return YamlValue::unsigned_integer(*magnitude);
    }
    // 2^63 is the one negative magnitude that has no positive int64, so it is built directly as
    // INT64_MIN rather than by negation.
    constexpr std::uint64_t kMinMagnitude =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (*magnitude > kMinMagnitude) {
        return std::nullopt;
    }
    if (*magnitude == kMinMagnitude) {
        return YamlValue::integer(std::numeric_limits<std::int64_t>::min());
    }
    // For example "-0x10" gives magnitude 16 and returns -16.
    return YamlValue::integer(-static_cast<std::int64_t>(*magnitude));
}

// [-+]? digits with at most one '.', an optional exponent, and a '.' or an exponent or
// nothing but digits (then it was an integer too large for 64 bits).
std::optional<YamlValue> read_float(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // The sign was already removed from `rest`, so "-.inf" and "+.Inf" both land here with their
    // sign kept.
    if (is_one_of(rest, {".inf", ".Inf", ".INF"})) {
        double inf = std::numeric_limits<double>::infinity();
        return YamlValue::floating(negative ? -inf : inf);
    }
    if (is_one_of(text, {".nan", ".NaN", ".NAN"})) {
        return YamlValue::floating(std::numeric_limits<double>::quiet_NaN());
    }
    std::size_t exponent = rest.find_first_of("eE");
    std::string_view mantissa = rest.substr(0, exponent);
    std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    // Each part may hold only digits and underscores, which keeps forms like "inf", "nan" or hex,
    // that from_chars would accept, out of this path.
    bool whole_ok = whole.empty() || all_decimal(whole);
    bool fraction_ok = fraction.empty() || all_decimal(fraction);
    if (!whole_ok || !fraction_ok || (whole.empty() && fraction.empty())) {
        return std::nullopt;
    }
    if (exponent != std::string_view::npos) {
        std::string_view power = rest.substr(exponent + 1);
        if (!power.empty() && (power.front() == '-' || power.front() == '+')) {
            power.remove_prefix(1);
        }
        // The exponent may be signed but takes no underscores: "1e+5" passes, "1e1_0" does not.
        if (power.empty() || power.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    // from_chars does not accept a leading sign, so it parses the unsigned rest and the sign is
    // applied at the end; "-1_0.5e1" becomes -105.
    std::string cleaned = without_underscores(rest);
    double value = 0;
    auto [end, error] = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), value);
    if (end != cleaned.data() + cleaned.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // Too small is zero; too large is infinite.
        value = std::abs(value) < 1 ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return YamlValue::floating(negative ? -value : value);
}

}  // namespace

YamlValue resolve_plain_scalar(std::string_view text) {
    if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) {
        return YamlValue();
    }
    if (is_one_of(text,
                  {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON", "y", "Y"})) {
        return YamlValue::boolean(true);
    }
    if (is_one_of(text,
                  {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "n", "N"})) {
        return YamlValue::boolean(false);
    }
    // text is not empty here, because the empty string already resolved to null above.
    char first = text.front();
    bool numeric_start =
        (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
    if (numeric_start) {
        // The integer is tried first so that "10" stays an integer; "1.5" and "1e3" fail as
        // integers and then read as floats.
        if (auto integer = read_integer(text)) {
            return *integer;
        }
        if (auto number = read_float(text)) {
            return *number;
        }
    }
    return YamlValue::text(std::string(text));
}

}  // namespace qcli
