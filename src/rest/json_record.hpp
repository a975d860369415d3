// The declarative description of a record: its type name and its fields in declaration
// order, each with its JSON key. One description serves reading (object form and array
// form, duplicate and missing fields) and debug text. Included by the models' sources.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/debug_text.hpp"
#include "core/json_reader.hpp"
#include "rest/from_json.hpp"

namespace qcli {

template <typename Record, typename Member>
struct RecordField {
    std::string_view name;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr RecordField<Record, Member> field(std::string_view name, Member Record::*member) {
    return {name, member};
}

// Specialised per record with `name` (the type name) and `fields` (a tuple of RecordField).
template <typename Record>
struct RecordSpec;

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

namespace record_detail {

// Messages shared by all records (json_record.cpp).
bool fail_duplicate_field(JsonReader& reader, std::string_view name);
bool fail_missing_field(JsonReader& reader, std::string_view name);
bool fail_invalid_length(JsonReader& reader, std::size_t count, std::string_view type_name,
                         std::size_t field_count);
bool fail_not_a_record(JsonReader& reader, std::string_view type_name);

template <typename Record, std::size_t... I>
bool read_field_at(JsonReader& reader, Record& out, std::size_t index, std::index_sequence<I...>) {
    constexpr auto& fields = RecordSpec<Record>::fields;
    bool ok = false;
    ((index == I ? void(ok = read_field_value(reader, out.*(std::get<I>(fields).member))) : void()),
     ...);
    return ok;
}

template <typename Record, std::size_t... I>
constexpr auto field_names(std::index_sequence<I...>) {
    constexpr auto& fields = RecordSpec<Record>::fields;
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields).name...};
}

template <typename Record, std::size_t... I>
constexpr auto field_required(std::index_sequence<I...>) {
    using Fields = std::remove_cvref_t<decltype(RecordSpec<Record>::fields)>;
    return std::array<bool, sizeof...(I)>{!kIsOptional<std::remove_cvref_t<
        decltype(std::declval<Record&>().*(std::get<I>(std::declval<Fields&>()).member))>>...};
}

}  // namespace record_detail

// `from_json` of a record: an object with the record's keys (unknown keys skipped, a key
// twice failing, the first missing required field reported), or an array with one
// element per field in declaration order.
template <typename Record>
bool read_record(JsonReader& reader, Record& out) {
    using Spec = RecordSpec<Record>;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Spec::fields)>>;
    static_assert(count <= 32);
    constexpr auto sequence = std::make_index_sequence<count>{};
    static constexpr auto names = record_detail::field_names<Record>(sequence);
    static constexpr auto required = record_detail::field_required<Record>(sequence);

    const int c = reader.peek();
    if (c == '{') {
        std::uint32_t given = 0;
        std::string scratch;
        const bool read = reader.read_members([&] {
            std::string_view key;
            if (!reader.read_string(key, scratch)) {
                return false;
            }
            std::size_t index = 0;
            while (index < count && names[index] != key) {
                ++index;
            }
            if (index == count) {
                return reader.read_colon() && reader.skip_value();
            }
            if (given & (std::uint32_t{1} << index)) {
                return record_detail::fail_duplicate_field(reader, names[index]);
            }
            given |= std::uint32_t{1} << index;
            return reader.read_colon() &&
                   record_detail::read_field_at(reader, out, index, sequence);
        });
        if (!read) {
            return false;
        }
        for (std::size_t index = 0; index < count; ++index) {
            if (required[index] && !(given & (std::uint32_t{1} << index))) {
                return record_detail::fail_missing_field(reader, names[index]);
            }
        }
        return true;
    }
    if (c == '[') {
        if (!reader.enter()) {
            return false;
        }
        reader.bump();
        bool first = true;
        bool more = false;
        for (std::size_t index = 0; index < count; ++index) {
            if (!reader.next_element(first, more)) {
                return false;
            }
            if (!more) {
                reader.close();
                return record_detail::fail_invalid_length(reader, index, Spec::name, count);
            }
            if (!record_detail::read_field_at(reader, out, index, sequence)) {
                return false;
            }
        }
        if (!reader.close_array()) {
            return false;
        }
        reader.leave();
        return true;
    }
    return record_detail::fail_not_a_record(reader, Spec::name);
}

// `Name { field: value, ... }` with the fields in declaration order.
template <typename Record>
void append_record_debug_text(std::string& out, const Record& record) {
    using Spec = RecordSpec<Record>;
    out += Spec::name;
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
            (
                [&] {
                    if (!first) {
                        out += ", ";
                    }
                    first = false;
                    out += fields.name;
                    out += ": ";
                    append_debug_text(out, record.*(fields.member));
                }(),
                ...);
        },
        Spec::fields);
    out += " }";
}

// Enumerations read from their wire names: a string naming a variant, or an object whose
// only key is a wire name with the value null. `index` receives the variant's position.
bool read_enum(JsonReader& reader, std::span<const std::string_view> wire_names,
               std::size_t& index);

// The declarative description of an enumeration, like RecordSpec for records: specialised per
// enum with `wire_names` (read from the wire, by position) and `names` (its only text form,
// which is also its debug text).
template <typename Enum>
struct EnumSpec;

template <typename Enum>
std::string_view enum_name(Enum value) {
    return EnumSpec<Enum>::names[static_cast<std::size_t>(value)];
}

template <typename Enum>
bool read_enum_value(JsonReader& reader, Enum& out) {
    std::size_t index = 0;
    if (!read_enum(reader, EnumSpec<Enum>::wire_names, index)) {
        return false;
    }
    out = static_cast<Enum>(index);
    return true;
}

}  // namespace qcli

// Defines from_json, append_debug_text and debug_text of a record from its RecordSpec.
#define QCLI_DEFINE_RECORD_FUNCTIONS(Record)                        \
    bool from_json(JsonReader& reader, Record& out) {               \
        return read_record(reader, out);                            \
    }                                                               \
    void append_debug_text(std::string& out, const Record& value) { \
        append_record_debug_text(out, value);                       \
    }                                                               \
    std::string debug_text(const Record& value) {                   \
        std::string out;                                            \
        append_record_debug_text(out, value);                       \
        return out;                                                 \
    }

// Defines from_json, append_debug_text and debug_text of an enumeration from its EnumSpec.
#define QCLI_DEFINE_ENUM_FUNCTIONS(Enum)                   \
    bool from_json(JsonReader& reader, Enum& out) {        \
        return read_enum_value(reader, out);               \
    }                                                      \
    void append_debug_text(std::string& out, Enum value) { \
        out += enum_name(value);                           \
    }                                                      \
    std::string debug_text(Enum value) {                   \
        return std::string(enum_name(value));              \
    }
