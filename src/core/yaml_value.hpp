// A generic YAML value, and how a plain scalar resolves to one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qcli {

class YamlValue;

// A value under an explicit tag that the reader does not resolve (`!secret x`, `!!binary ..`).
struct YamlTagged {
    std::string tag;
    // Owned; never null. Copies are deep.
    std::unique_ptr<YamlValue> value;

    YamlTagged(std::string tag, YamlValue value);
    YamlTagged(const YamlTagged& other);
    YamlTagged& operator=(const YamlTagged& other);
    YamlTagged(YamlTagged&&) noexcept = default;
    YamlTagged& operator=(YamlTagged&&) noexcept = default;
    ~YamlTagged();

    friend bool operator==(const YamlTagged& a, const YamlTagged& b);
};

class YamlValue {
  public:
    using Sequence = std::vector<YamlValue>;
    // Keys in the order of the document, each once.
    using Mapping = std::vector<std::pair<YamlValue, YamlValue>>;
    enum class Kind { Null, Bool, Integer, Float, Text, Sequence, Mapping, Tagged };

    YamlValue() = default;
    static YamlValue boolean(bool value);
    static YamlValue integer(std::int64_t value);
    static YamlValue unsigned_integer(std::uint64_t value);
    static YamlValue floating(double value);
    static YamlValue text(std::string value);
    static YamlValue sequence(Sequence items);
    static YamlValue mapping(Mapping entries);
    static YamlValue tagged(std::string tag, YamlValue value);

    Kind kind() const;

    // Accessors for a value known to be of that kind.
    bool as_bool() const { return std::get<bool>(value_); }
    double as_float() const { return std::get<double>(value_); }
    const std::string& as_text() const { return std::get<std::string>(value_); }
    const Sequence& as_sequence() const { return std::get<Sequence>(value_); }
    const Mapping& as_mapping() const { return std::get<Mapping>(value_); }
    const YamlTagged& as_tagged() const { return std::get<YamlTagged>(value_); }
    // An integer as written in decimal.
    std::string integer_text() const;

    // Same kind and value; integers never equal floats, two NaN are equal, and mappings are
    // equal whatever the order of their keys.
    friend bool operator==(const YamlValue& a, const YamlValue& b);

  private:
    template <typename T>
    static YamlValue of(T value) {
        YamlValue v;
        v.value_ = std::move(value);
        return v;
    }

    // Integers that fit are int64; only those above INT64_MAX are uint64, so that each
    // integer has one form and the variant's equality holds for it.
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Sequence,
                 Mapping, YamlTagged>
        value_;
};

// The value of a plain (unquoted, untagged) scalar the way YAML 1.1 readers such as kubectl
// take it: null, a boolean, an integer (decimal, 0x, 0b, leading-0 octal, `_` separators), a
// floating-point number (also .inf and .nan), or else the text itself.
YamlValue resolve_plain_scalar(std::string_view text);

}  // namespace qcli
