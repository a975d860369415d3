// A JSON number as the reader takes it: an integer while it fits 64 bits, else a double.
#pragma once

#include <cstdint>
#include <string>

namespace qcli {

class JsonNumber {
  public:
    enum class Kind { Unsigned, Signed, Float };

    JsonNumber() = default;
    static JsonNumber from_unsigned(std::uint64_t value);
    // Non-negative values become Unsigned, so equal integers compare equal.
    static JsonNumber from_signed(std::int64_t value);
    static JsonNumber from_float(double value);

    Kind kind() const { return kind_; }
    bool is_integer() const { return kind_ != Kind::Float; }
    std::uint64_t as_unsigned() const { return unsigned_; }
    std::int64_t as_signed() const { return signed_; }
    double as_float() const { return float_; }

    bool operator==(const JsonNumber& other) const;

  private:
    Kind kind_ = Kind::Unsigned;
    union {
        std::uint64_t unsigned_ = 0;
        std::int64_t signed_;
        double float_;
    };
};

// The number as the JSON writer writes it: integers in plain decimal, other values in
// their shortest round-trip digits ("1.5", "3.0", "1e16", "1e-7"); a value that is not
// finite cannot be JSON and is written as null.
void append_json_number(std::string& out, const JsonNumber& number);

// A double in its shortest round-trip digits without an exponent, a whole number with
// ".0" ("3.0", "-0.0", "2000.0", "0.0000001"): the form wrong-type messages show.
std::string float_display_text(double value);

}  // namespace qcli
