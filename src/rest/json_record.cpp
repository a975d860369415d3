/*
 * Builds the error messages shared by every record reader and reads enumeration values. The
 * record_detail helpers format the texts that read_record in the header reports, so every record
 * fails with the same wording. read_enum accepts a variant either as a bare string or as an object
 * with one key whose value is null. It matches the text against the wire names by position.
 */
#include "rest/json_record.hpp"

#include <fmt/format.h>

namespace qcli {
namespace record_detail {

bool fail_duplicate_field(JsonReader& reader, std::string_view name) {
    return reader.fail(fmt::format("duplicate field `{}`", name));
}

bool fail_missing_field(JsonReader& reader, std::string_view name) {
    return reader.fail(fmt::format("missing field `{}`", name));
}

// Example: count 2, type AuctionModel, field_count 8 gives "invalid length 2, expected struct
// AuctionModel with 8 elements"; a record with one field drops the plural s.
bool fail_invalid_length(JsonReader& reader, std::size_t count, std::string_view type_name,
                         std::size_t field_count) {
    return reader.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", count,
                                   type_name, field_count, field_count == 1 ? "" : "s"));
}

bool fail_not_a_record(JsonReader& reader, std::string_view type_name) {
    return reader.fail_wrong_type(fmt::format("struct {}", type_name));
}

}  // namespace record_detail

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    // An empty list still yields a readable message rather than a bare "one of ".
    if (names.empty()) {
        return "there are no variants";
    }
    if (names.size() == 1) {
        return fmt::format("`{}`", names[0]);
    }
    if (names.size() == 2) {
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    }
    // Three or more names, such as a, b, c, give "one of `a`, `b`, `c`".
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += i == 0 ? "`" : ", `";
        out += names[i];
        out += "`";
    }
    return out;
}

bool read_variant_name(JsonReader& reader, std::span<const std::string_view> wire_names,
                       std::size_t& index) {
    std::string_view text;
    std::string scratch;
    if (!reader.read_string(text, scratch)) {
        return false;
    }
    // The match is exact and case-sensitive. With no match, index is left at wire_names.size() and
    // the call fails, for example "unknown variant `x`, expected `a` or `b`".
    for (index = 0; index < wire_names.size(); ++index) {
        if (wire_names[index] == text) {
            return true;
        }
    }
    return reader.fail(fmt::format("unknown variant `{}`, expected {}", text, one_of(wire_names)));
}

}  // namespace

bool read_enum(JsonReader& reader, std::span<const std::string_view> wire_names,
               std::size_t& index) {
    int c = reader.peek();
    if (c == '"') {
        return read_variant_name(reader, wire_names, index);
    }
    if (c == JsonReader::kEnd) {
        return reader.fail_peek("EOF while parsing a value");
    }
    if (c != '{') {
        return reader.fail_peek("expected value");
    }
    // enter is paired with the leave after the closing brace; bump then steps past the '{'.
    if (!reader.enter()) {
        return false;
    }
    reader.bump();
    if (reader.peek() != '"') {
        return reader.fail_wrong_type("variant identifier");
    }
    if (!read_variant_name(reader, wire_names, index) || !reader.read_colon()) {
        return false;
    }
    // The variant's value must start with n and read as a literal, so {"Open": null} is accepted
    // while any other payload fails as not a unit.
    if (reader.peek() != 'n') {
        return reader.fail_wrong_type("unit");
    }
    if (!reader.read_literal()) {
        return false;
    }
    // A second key, or anything but the closing brace, fails here.
    c = reader.peek();
    if (c == '}') {
        reader.close();
        reader.leave();
        return true;
    }
    if (c == JsonReader::kEnd) {
        return reader.fail("EOF while parsing an object");
    }
    return reader.fail("expected value");
}

}  // namespace qcli
