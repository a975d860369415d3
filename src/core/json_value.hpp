// A generic JSON value: what an error body is kept as, and what the --json outputs are
// built from before they are written.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_number.hpp"

namespace qcli {

class JsonValue {
  public:
    using Array = std::vector<JsonValue>;
    // Keys in ascending byte order, each once.
    using Object = std::map<std::string, JsonValue, std::less<>>;
    enum class Kind { Null, Bool, Number, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : value_(value) {}
    JsonValue(JsonNumber value) : value_(value) {}
    JsonValue(int value) : value_(JsonNumber::from_signed(value)) {}
    JsonValue(long value) : value_(JsonNumber::from_signed(value)) {}
    JsonValue(long long value) : value_(JsonNumber::from_signed(value)) {}
    JsonValue(unsigned value) : value_(JsonNumber::from_unsigned(value)) {}
    JsonValue(unsigned long value) : value_(JsonNumber::from_unsigned(value)) {}
    JsonValue(unsigned long long value) : value_(JsonNumber::from_unsigned(value)) {}
    JsonValue(double value) : value_(JsonNumber::from_float(value)) {}
    JsonValue(const char* value) : value_(std::string(value)) {}
    JsonValue(std::string_view value) : value_(std::string(value)) {}
    JsonValue(std::string value) : value_(std::move(value)) {}
    JsonValue(Array value) : value_(std::move(value)) {}
    JsonValue(Object value) : value_(std::move(value)) {}

    // {"key", value} pairs; a later pair with the same key replaces the earlier one.
    static JsonValue object(std::initializer_list<std::pair<const std::string, JsonValue>> items);
    static JsonValue array(std::initializer_list<JsonValue> items);
    // The text, or null when there is none.
    static JsonValue text_or_null(const std::optional<std::string>& text);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors for a value known to be of that kind.
    bool as_bool() const { return std::get<bool>(value_); }
    const JsonNumber& as_number() const { return std::get<JsonNumber>(value_); }
    const std::string& as_string() const { return std::get<std::string>(value_); }
    const Array& as_array() const { return std::get<Array>(value_); }
    Array& as_array() { return std::get<Array>(value_); }
    const Object& as_object() const { return std::get<Object>(value_); }
    Object& as_object() { return std::get<Object>(value_); }

    // The member under `key` of an object, or nullptr (also when this is no object).
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue& other) const { return value_ == other.value_; }

  private:
    std::variant<std::monostate, bool, JsonNumber, std::string, Array, Object> value_;
};

// Null, Bool(true), Number(1.5), String("x"), Array [..], Object {"k": ..}, on one line.
std::string debug_text(const JsonValue& value);
void append_debug_text(std::string& out, const JsonValue& value);

}  // namespace qcli
