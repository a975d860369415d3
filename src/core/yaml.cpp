/*
 * Holds a YAML value model, the reading of one document into it, and the writing of values back as
 * YAML, all through libyaml. Reading has two stages. read_yaml_document turns the event stream
 * into a flat node vector, where an alias is just a repeated child index, and it sets a visit and
 * byte budget. yaml_value_of then expands nodes recursively and charges that budget on every
 * visit, so alias expansion stays bounded. YamlWriter feeds events to an emitter that appends into
 * a string; the first collection opens the stream, and finish closes it.
 */
#include "core/yaml.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>

#include "core/utf8_repair.hpp"

namespace qcli {

// ---- values -------------------------------------------------------------------------

YamlTagged::YamlTagged(std::string tag, YamlValue value)
    : tag(std::move(tag)), value(std::make_unique<YamlValue>(std::move(value))) {}

// Copying deep-copies the boxed value, so a copy never shares its inner value with the original.
YamlTagged::YamlTagged(const YamlTagged& other)
    : tag(other.tag), value(std::make_unique<YamlValue>(*other.value)) {}

YamlTagged& YamlTagged::operator=(const YamlTagged& other) {
    if (this != &other) {
        tag = other.tag;
        value = std::make_unique<YamlValue>(*other.value);
    }
    return *this;
}

YamlTagged::~YamlTagged() = default;

// Compares the boxed values, not the pointers.
bool operator==(const YamlTagged& a, const YamlTagged& b) {
    return a.tag == b.tag && *a.value == *b.value;
}

YamlValue YamlValue::boolean(bool value) {
    return of(value);
}

YamlValue YamlValue::integer(std::int64_t value) {
    return of(value);
}

// Values that fit are stored as int64, so a 5 read as unsigned and a 5 built as signed hold the
// same alternative and compare equal. Only values above 2^63-1 keep the unsigned form.
YamlValue YamlValue::unsigned_integer(std::uint64_t value) {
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

// The index follows the variant's alternative order, and indexes 2 and 3 are the two integer
// forms.
YamlValue::Kind YamlValue::kind() const {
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

// Prints whichever integer alternative is held. The unsigned one holds only values above the int64
// range.
std::string YamlValue::integer_text() const {
    if (const auto* small = std::get_if<std::int64_t>(&value_)) {
        return std::to_string(*small);
    }
    return std::to_string(std::get<std::uint64_t>(value_));
}

namespace {

// Mappings compare as sets of entries: same size, and each key of `a` is found in `b` with an
// equal value. Key order does not matter.
bool mappings_equal(const YamlValue::Mapping& a, const YamlValue::Mapping& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Written documents keep their key order, so the usual comparison is pair by pair.
    bool same_order = true;
    // Finds out whether the keys line up position by position, which allows a single linear pass.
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
    // When the orders differ, each key of `a` is searched through all of `b`, which is quadratic
    // in the number of entries.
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
    // Different alternatives never compare equal. An integer 1 and a float 1.0 therefore differ.
    if (a.value_.index() != b.value_.index()) {
        return false;
    }
    switch (a.kind()) {
        case YamlValue::Kind::Float: {
            double x = a.as_float();
            double y = b.as_float();
            // NaN equals NaN here, unlike plain double comparison, so a value holding .nan
            // compares equal to a copy of itself.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case YamlValue::Kind::Mapping:
            return mappings_equal(a.as_mapping(), b.as_mapping());
        default:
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
    // A leading underscore is refused, so `_1` stays text. Underscores elsewhere, even doubled or
    // trailing, are dropped before conversion.
    if (digits.empty() || digits.front() == '_') {
        return std::nullopt;
    }
    std::string cleaned = without_underscores(digits);
    std::uint64_t value = 0;
    // from_chars reports an error for a value above 2^64-1. Such digits are then no integer, and
    // resolve_plain_scalar goes on to read_float.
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
    // The sign is taken off first, so every prefix check below sees digits and prefixes only.
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::optional<std::uint64_t> magnitude;
    // The prefixes are matched in lowercase only. 0X10 is no integer, and it ends up as text.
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
    // The magnitude of the int64 minimum is one more than the int64 maximum. It is checked
    // separately because negating it as an int64 would overflow.
    constexpr std::uint64_t kMinMagnitude =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // A negative value beyond the int64 range is no integer, so resolve_plain_scalar falls through
    // to read_float and gets a float.
    if (*magnitude > kMinMagnitude) {
        return std::nullopt;
    }
    if (*magnitude == kMinMagnitude) {
        return YamlValue::integer(std::numeric_limits<std::int64_t>::min());
    }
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
    if (is_one_of(rest, {".inf", ".Inf", ".INF"})) {
        double inf = std::numeric_limits<double>::infinity();
        return YamlValue::floating(negative ? -inf : inf);
    }
    if (is_one_of(text, {".nan", ".NaN", ".NAN"})) {
        return YamlValue::floating(std::numeric_limits<double>::quiet_NaN());
    }
    // The exponent is split off first and the mantissa on its dot. Each part may hold only decimal
    // digits and underscores, and may not start with an underscore.
    std::size_t exponent = rest.find_first_of("eE");
    std::string_view mantissa = rest.substr(0, exponent);
    std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    bool whole_ok = whole.empty() || all_decimal(whole);
    bool fraction_ok = fraction.empty() || all_decimal(fraction);
    // At least one digit is needed. A lone "." or "-." is refused, while ".5" and "5." are
    // accepted.
    if (!whole_ok || !fraction_ok || (whole.empty() && fraction.empty())) {
        return std::nullopt;
    }
    if (exponent != std::string_view::npos) {
        std::string_view power = rest.substr(exponent + 1);
        if (!power.empty() && (power.front() == '-' || power.front() == '+')) {
            power.remove_prefix(1);
        }
        // Underscores are not allowed in the exponent.
        if (power.empty() || power.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    // The sign was removed into `negative`, so from_chars sees no sign and the sign is applied at
    // the end.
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
    // The empty text is null, which also keeps text.front() below from being read on an empty
    // string. The word lists come before the number checks, so y, no and off are booleans, never
    // text.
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
    char first = text.front();
    bool numeric_start =
        (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
    // Numbers are tried only when the first character could start one. Integers come before
    // floats, so 10 is an integer, 10.0 is a float, and anything else is text.
    if (numeric_start) {
        if (auto integer = read_integer(text)) {
            return *integer;
        }
        if (auto number = read_float(text)) {
            return *number;
        }
    }
    return YamlValue::text(std::string(text));
}

// ---- reading ------------------------------------------------------------------------

namespace {

// Prefix of the core schema tags. libyaml hands over `!!` tags in this long form, so scalar_value
// and is_plain_collection_tag compare against it.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Both guards tie libyaml's cleanup to scope, so every early return frees the parser and the
// current event.
struct ParserGuard {
    yaml_parser_t parser;
    ParserGuard() { yaml_parser_initialize(&parser); }
    ~ParserGuard() { yaml_parser_delete(&parser); }
};

struct EventGuard {
    yaml_event_t event;
    ~EventGuard() { yaml_event_delete(&event); }
};

YamlDocument::Mark mark_of(const yaml_mark_t& mark) {
    // libyaml marks are zero-based, while the messages show one-based lines and columns.
    return {mark.line + 1, mark.column + 1};
}

std::unexpected<Error> fail_at(std::string_view message, const YamlDocument::Mark& mark) {
    return fail(std::string(message) + yaml_position(mark));
}

// The position of the first byte that is no well-formed UTF-8.
YamlDocument::Mark invalid_utf8_mark(std::string_view text) {
    // The column counts characters, not bytes, so a two-byte letter advances it by one.
    YamlDocument::Mark mark{1, 1};
    std::size_t i = 0;
    while (i < text.size() && utf8_invalid_length(text.substr(i)) == 0) {
        if (text[i] == '\n') {
            ++mark.line;
            mark.column = 1;
        } else {
            ++mark.column;
        }
        i += utf8_sequence_length(static_cast<unsigned char>(text[i]));
    }
    return mark;
}

// libyaml gives a null pointer for an absent tag or anchor, and that becomes an empty view.
std::string_view as_view(const yaml_char_t* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

}  // namespace

std::string yaml_position(const YamlDocument::Mark& mark) {
    return fmt::format(" at line {} column {}", mark.line, mark.column);
}

namespace {

// The bytes that the value of one node takes, its children apart.
std::size_t value_bytes(const YamlDocument::Node& node) {
    // The cost that spend charges for one visit of a node: one YamlValue plus the node's text
    // bytes.
    return sizeof(YamlValue) + node.text.size();
}

}  // namespace

// Each visit of a node through yaml_value_of costs one step and its value_bytes, repeated visits
// through aliases included. Once the step count or the bytes run out, every further visit fails.
bool YamlDocument::spend(const Node& node) const {
    std::size_t bytes = value_bytes(node);
    if (budget_ == 0 || byte_budget_ < bytes) {
        return false;
    }
    --budget_;
    byte_budget_ -= bytes;
    return true;
}

Result<YamlDocument> read_yaml_document(std::string_view text) {
    // UTF-8 is checked before parsing, so the error points at the first bad byte, with the column
    // counted in characters.
    if (!is_valid_utf8(text)) {
        return fail_at("input is not valid UTF-8", invalid_utf8_mark(text));
    }
    ParserGuard guard;
    yaml_parser_t& parser = guard.parser;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

    YamlDocument document;
    auto& nodes = document.nodes_;
    // `open` is a stack of indexes into `nodes`; its top is the collection that new nodes attach
    // to.
    std::vector<std::size_t> open;  // the collections being read, outermost first
    // Runs parallel to `nodes`. An entry turns true when the node is complete: at once for a
    // scalar, at its end event for a collection.
    std::vector<bool> closed;
    // An anchor may be defined again; insert_or_assign makes later aliases refer to the newest
    // node with that name.
    std::map<std::string, std::size_t, std::less<>> anchors;
    int documents = 0;
    bool have_root = false;

    // A node read while no collection is open becomes the root. Otherwise it is appended to the
    // innermost open collection, whose children for a mapping alternate key and value.
    auto attach = [&](std::size_t index) {
        if (open.empty()) {
            document.root_ = index;
            have_root = true;
        } else {
            nodes[open.back()].children.push_back(index);
        }
    };
    // The anchor is registered as soon as the node exists, but a collection stays unclosed until
    // its end event. That is what lets the alias check below catch self-reference.
    auto add_node = [&](YamlDocument::Node node, const yaml_char_t* anchor) {
        nodes.push_back(std::move(node));
        closed.push_back(false);
        std::size_t index = nodes.size() - 1;
        if (anchor != nullptr) {
            anchors.insert_or_assign(std::string(as_view(anchor)), index);
        }
        attach(index);
        return index;
    };

    for (;;) {
        EventGuard event;
        if (!yaml_parser_parse(&parser, &event.event)) {
            // The message is built from libyaml's problem and context strings, and placed at
            // libyaml's problem mark.
            std::string message = parser.problem != nullptr ? parser.problem : "invalid YAML";
            if (parser.context != nullptr) {
                message = fmt::format("{} {}", parser.context, message);
            }
            return fail_at(message, mark_of(parser.problem_mark));
        }
        const yaml_event_t& e = event.event;
        YamlDocument::Mark mark = mark_of(e.start_mark);
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                // Only one document is read. A second document start fails at its own position.
                if (++documents > 1) {
                    return fail_at("more than one document", mark);
                }
                break;
            case YAML_SCALAR_EVENT: {
                YamlDocument::Node node;
                node.type = YamlDocument::Node::Type::Scalar;
                node.tag = std::string(as_view(e.data.scalar.tag));
                node.text.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                                 e.data.scalar.length);
                node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                node.mark = mark;
                node.height = 0;
                std::size_t index = add_node(std::move(node), e.data.scalar.anchor);
                closed[index] = true;
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // Refuses a new collection once kYamlMaxDepth collections are already open, before
                // the node is added.
                if (open.size() >= kYamlMaxDepth) {
                    return fail_at("recursion limit exceeded", mark);
                }
                bool is_mapping = e.type == YAML_MAPPING_START_EVENT;
                YamlDocument::Node node;
                node.type = is_mapping ? YamlDocument::Node::Type::Mapping
                                       : YamlDocument::Node::Type::Sequence;
                node.tag = std::string(
                    as_view(is_mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag));
                node.mark = mark;
                open.push_back(add_node(std::move(node), is_mapping
                                                             ? e.data.mapping_start.anchor
                                                             : e.data.sequence_start.anchor));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                std::size_t index = open.back();
                open.pop_back();
                // Height is one more than the tallest child, alias targets included. A sequence of
                // scalars has height 1, and a mapping holding that sequence has height 2.
                std::size_t height = 0;
                for (std::size_t child : nodes[index].children) {
                    height = std::max(height, nodes[child].height);
                }
                // An alias can hang a deep node under a deep place: the height counts it.
                if (height + 1 > kYamlMaxDepth) {
                    return fail_at("recursion limit exceeded", nodes[index].mark);
                }
                nodes[index].height = height + 1;
                closed[index] = true;
                break;
            }
            case YAML_ALIAS_EVENT: {
                // An alias must name an anchor defined earlier in the text.
                auto found = anchors.find(as_view(e.data.alias.anchor));
                if (found == anchors.end()) {
                    return fail_at("unknown anchor", mark);
                }
                // The anchored node is still open when the alias sits inside it, as in &a [*a].
                // Attaching it would make a cycle.
                if (!closed[found->second]) {
                    return fail_at("recursive alias", mark);
                }
                // The alias adds no node; the same index is attached again, so the subtree is
                // shared and expanded once per reference.
                attach(found->second);
                break;
            }
            case YAML_STREAM_END_EVENT:
                // Expanding aliases may visit more nodes than were read, and make more bytes,
                // but not without end.
                document.budget_ = 16 * nodes.size() + 1024;
                document.byte_budget_ = kYamlMaxAliasBytes;
                for (const auto& node : nodes) {
                    document.byte_budget_ += value_bytes(node);
                }
                if (!have_root) {
                    nodes.clear();
                }
                return document;
            default:
                break;
        }
    }
}

namespace {

std::unexpected<Error> too_large(const YamlDocument::Node& node) {
    return fail_at("document too large after expanding aliases", node.mark);
}

// A scalar's own value, before any budget is spent on it.
YamlValue scalar_value(const YamlDocument::Node& node) {
    // An untagged plain scalar is typed by its text. An untagged quoted scalar is always text, so
    // "true" in quotes stays a string.
    if (node.tag.empty()) {
        return node.plain ? resolve_plain_scalar(node.text) : YamlValue::text(node.text);
    }
    // The non-specific `!` and the core str tag both make plain text, whatever the scalar holds.
    if (node.tag == "!" || node.tag == fmt::format("{}str", kCoreTag)) {
        return YamlValue::text(node.text);
    }
    // A core tag that agrees with what the text reads as is no information of its own.
    static const std::pair<std::string_view, YamlValue::Kind> kCoreScalars[] = {
        {"null", YamlValue::Kind::Null},
        {"bool", YamlValue::Kind::Bool},
        {"int", YamlValue::Kind::Integer},
        {"float", YamlValue::Kind::Float},
    };
    // A core tag is dropped when the text resolves to that kind, so !!int 5 gives the integer 5.
    // !!int abc resolves to text, so it keeps its tag around the text.
    if (node.tag.starts_with(kCoreTag)) {
        std::string_view name = std::string_view(node.tag).substr(kCoreTag.size());
        for (const auto& [core_name, kind] : kCoreScalars) {
            if (name == core_name) {
                YamlValue resolved = resolve_plain_scalar(node.text);
                if (resolved.kind() == kind) {
                    return resolved;
                }
            }
        }
    }
    // Any other tag, local ones included, is kept around the raw text, not around a resolved
    // value.
    return YamlValue::tagged(node.tag, YamlValue::text(node.text));
}

// An empty tag, `!`, or the matching core seq or map tag all mean an ordinary collection, with no
// tag kept.
bool is_plain_collection_tag(std::string_view tag, std::string_view core_name) {
    return tag.empty() || tag == "!" ||
           (tag.starts_with(kCoreTag) && tag.substr(kCoreTag.size()) == core_name);
}

// A key that can be looked up by text: scalars of one kind and value share one.
std::optional<std::string> lookup_key(const YamlValue& key) {
    // The prefixes keep kinds apart, so the text "1" (t1) and the integer 1 (i1) never share a
    // key.
    switch (key.kind()) {
        case YamlValue::Kind::Null:
            return std::string("n");
        case YamlValue::Kind::Bool:
            return key.as_bool() ? "b1" : "b0";
        case YamlValue::Kind::Integer:
            return "i" + key.integer_text();
        case YamlValue::Kind::Float: {
            double x = key.as_float();
            if (std::isnan(x)) {
                return std::string("fnan");
            }
            // The keys agree with operator==. 0.0 and -0.0 are equal doubles, so both map to f0,
            // and every NaN compares equal there, so all NaNs share fnan.
            return x == 0 ? std::string("f0") : fmt::format("f{}", x);
        }
        case YamlValue::Kind::Text:
            return "t" + key.as_text();
        // Collections and tagged values have no text form. As keys they are found by a linear
        // search with operator== instead.
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<YamlValue> yaml_value_of(const YamlDocument& document, const YamlDocument::Node& node) {
    // The budget is charged before the children are read, so the first node over budget stops the
    // whole expansion with its position.
    if (!document.spend(node)) {
        return too_large(node);
    }
    switch (node.type) {
        case YamlDocument::Node::Type::Scalar:
            return scalar_value(node);
        case YamlDocument::Node::Type::Sequence: {
            YamlValue::Sequence items;
            items.reserve(node.children.size());
            for (std::size_t child : node.children) {
                items.push_back(QCLI_TRY(yaml_value_of(document, document.node(child))));
            }
            YamlValue value = YamlValue::sequence(std::move(items));
            if (is_plain_collection_tag(node.tag, "seq")) {
                return value;
            }
            return YamlValue::tagged(node.tag, std::move(value));
        }
        case YamlDocument::Node::Type::Mapping: {
            YamlValue::Mapping entries;
            std::unordered_map<std::string, std::size_t> by_key;
            for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
                YamlValue key = QCLI_TRY(yaml_value_of(document, document.node(node.children[i])));
                YamlValue value =
                    QCLI_TRY(yaml_value_of(document, document.node(node.children[i + 1])));
                // A repeated key keeps its first place and takes the last value.
                std::optional<std::size_t> earlier;
                // A repeated key keeps its place and takes the later value. {a: 1, b: 2, a: 3}
                // gives {a: 3, b: 2}, with a at index 0.
                if (auto text = lookup_key(key)) {
                    // entries.size() is the place a new key will take. For a key seen before, the
                    // stored place is kept.
                    auto [place, inserted] = by_key.try_emplace(std::move(*text), entries.size());
                    if (!inserted) {
                        earlier = place->second;
                    }
                } else {
                    for (std::size_t j = 0; j < entries.size(); ++j) {
                        if (entries[j].first == key) {
                            earlier = j;
                            break;
                        }
                    }
                }
                if (earlier) {
                    entries[*earlier].second = std::move(value);
                } else {
                    entries.emplace_back(std::move(key), std::move(value));
                }
            }
            YamlValue value = YamlValue::mapping(std::move(entries));
            if (is_plain_collection_tag(node.tag, "map")) {
                return value;
            }
            return YamlValue::tagged(node.tag, std::move(value));
        }
    }
    return YamlValue();
}

// Names a node for messages without spending any budget. Collections are named by kind, and
// scalars by what scalar_value makes of them.
std::string describe_yaml_node(const YamlDocument::Node& node) {
    switch (node.type) {
        case YamlDocument::Node::Type::Sequence:
            return "sequence";
        case YamlDocument::Node::Type::Mapping:
            return "map";
        case YamlDocument::Node::Type::Scalar:
            break;
    }
    YamlValue value = scalar_value(node);
    switch (value.kind()) {
        case YamlValue::Kind::Null:
            return "null";
        case YamlValue::Kind::Bool:
            return fmt::format("boolean `{}`", value.as_bool());
        case YamlValue::Kind::Integer:
            return fmt::format("integer `{}`", value.integer_text());
        case YamlValue::Kind::Float:
            // Floats and text show the source text rather than the parsed value, so 1e3 appears as
            // written.
            return fmt::format("floating point `{}`", node.text);
        case YamlValue::Kind::Text:
            return fmt::format("string \"{}\"", node.text);
        default:
            return fmt::format("value tagged {}", node.tag);
    }
}

// ---- writing ------------------------------------------------------------------------

namespace {

// libyaml's event initializers take non-const yaml_char_t pointers, so const is cast away only to
// match that signature.
yaml_char_t* yaml_text(const std::string& text) {
    return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

// The shortest text that reads back as the same double, always in a floating-point form.
std::string float_text(double value) {
    if (std::isnan(value)) {
        return ".nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-.inf" : ".inf";
    }
    // fmt's default formatting gives the shortest text that reads back as the same double. 1.0
    // formats as "1", so ".0" is added to keep it a float when read back. "1e+20" already has an e
    // and is left as it is.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

// Nothing may be thrown through libyaml's C frames: a failure to append is kept for the writer
// to report (without allocating: memory may be what ran out), and every later write fails too.
int YamlWriter::write_output(void* data, unsigned char* buffer, std::size_t size) noexcept {
    // Returning 0 tells libyaml that the write failed. The kept failure makes every later call
    // fail without touching the text.
    auto& sink = *static_cast<Sink*>(data);
    if (sink.failure != nullptr) {
        return 0;
    }
    try {
        sink.text.append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    } catch (const std::bad_alloc&) {
        sink.failure = "out of memory";
    } catch (...) {
        sink.failure = "the text is too long";
    }
    return 0;
}

// Unicode output lets non-ASCII text be written as it is rather than escaped, and each nesting
// level indents by two.
YamlWriter::YamlWriter() : emitter_(std::make_unique<yaml_emitter_t>()) {
    yaml_emitter_initialize(emitter_.get());
    yaml_emitter_set_output(emitter_.get(), write_output, &output_);
    yaml_emitter_set_unicode(emitter_.get(), 1);
    yaml_emitter_set_indent(emitter_.get(), 2);
    // Certificates and tokens stay on one line each.
    yaml_emitter_set_width(emitter_.get(), -1);
}

YamlWriter::~YamlWriter() {
    yaml_emitter_delete(emitter_.get());
}

// Every event passes through here, so a recorded write failure stops the emitter before libyaml is
// given another event.
Status YamlWriter::emit(void* event) {
    auto* yaml_event = static_cast<yaml_event_t*>(event);
    if (output_.failure != nullptr) {
        yaml_event_delete(yaml_event);  // libyaml takes ownership only of events it accepts
        return emitter_failure();
    }
    if (!yaml_emitter_emit(emitter_.get(), yaml_event)) {
        return emitter_failure();
    }
    return ok();
}

// A write failure recorded by write_output is reported first, since it is the reason libyaml
// failed.
std::unexpected<Error> YamlWriter::emitter_failure() const {
    if (output_.failure != nullptr) {
        return fail(std::string("cannot write YAML: ") + output_.failure);
    }
    const char* problem = emitter_->problem;
    return fail(problem != nullptr ? problem : "cannot write YAML");
}

// The stream start and an implicit document start are emitted before the first collection. This is
// why scalar refuses to run before any collection.
Status YamlWriter::collection_start(bool mapping, std::string_view tag) {
    if (!started_) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        QCLI_TRY_STATUS(emit(&event));
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        QCLI_TRY_STATUS(emit(&event));
        started_ = true;
    }
    std::string tag_text(tag);
    // With no tag, the pointer is null and implicit is 1, so no tag is written. A given tag is
    // written explicitly.
    yaml_char_t* tag_pointer = tag.empty() ? nullptr : yaml_text(tag_text);
    int implicit = tag.empty() ? 1 : 0;
    yaml_event_t event;
    int made = mapping ? yaml_mapping_start_event_initialize(&event, nullptr, tag_pointer, implicit,
                                                             YAML_BLOCK_MAPPING_STYLE)
                       : yaml_sequence_start_event_initialize(&event, nullptr, tag_pointer,
                                                              implicit, YAML_BLOCK_SEQUENCE_STYLE);
    if (!made) {
        return fail("cannot write a YAML tag");
    }
    return emit(&event);
}

Status YamlWriter::begin_mapping() {
    return collection_start(true, {});
}

Status YamlWriter::begin_sequence() {
    return collection_start(false, {});
}

Status YamlWriter::end_mapping() {
    yaml_event_t event;
    yaml_mapping_end_event_initialize(&event);
    return emit(&event);
}

Status YamlWriter::end_sequence() {
    yaml_event_t event;
    yaml_sequence_end_event_initialize(&event);
    return emit(&event);
}

// Text goes out double-quoted unless `plain` is set, so text such as yes or 10 reads back as text
// rather than as a boolean or a number.
Status YamlWriter::scalar(std::string_view text, std::string_view tag, bool plain) {
    if (!started_) {
        return fail("a YAML document written here starts with a mapping or a sequence");
    }
    std::string value(text);
    std::string tag_text(tag);
    yaml_char_t* tag_pointer = tag.empty() ? nullptr : yaml_text(tag_text);
    // With no tag, the implicit flag for the chosen style lets libyaml omit the tag. With a tag
    // both flags are 0, and the tag is written.
    int plain_implicit = tag.empty() && plain ? 1 : 0;
    int quoted_implicit = tag.empty() && !plain ? 1 : 0;
    yaml_event_t event;
    if (!yaml_scalar_event_initialize(
            &event, nullptr, tag_pointer, yaml_text(value), static_cast<int>(value.size()),
            plain_implicit, quoted_implicit,
            plain ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE)) {
        return fail("cannot write a text that is not valid UTF-8");
    }
    return emit(&event);
}

Status YamlWriter::sequence(const YamlValue::Sequence& items, std::string_view tag) {
    QCLI_TRY_STATUS(collection_start(false, tag));
    for (const auto& item : items) {
        QCLI_TRY_STATUS(value(item));
    }
    return end_sequence();
}

Status YamlWriter::mapping(const YamlValue::Mapping& entries, std::string_view tag) {
    QCLI_TRY_STATUS(collection_start(true, tag));
    for (const auto& [key, item] : entries) {
        QCLI_TRY_STATUS(value(key));
        QCLI_TRY_STATUS(value(item));
    }
    return end_mapping();
}

// Field names are written plain, while text values are quoted so that they read back as text
// whatever they hold.
Status YamlWriter::field(std::string_view name) {
    return scalar(name, {}, true);
}

Status YamlWriter::text(std::string_view value) {
    return scalar(value, {}, false);
}

Status YamlWriter::value(const YamlValue& value) {
    // Null, booleans, integers and floats go out plain, in forms that resolve_plain_scalar reads
    // back as the same kind.
    switch (value.kind()) {
        case YamlValue::Kind::Null:
            return scalar("null", {}, true);
        case YamlValue::Kind::Bool:
            return scalar(value.as_bool() ? "true" : "false", {}, true);
        case YamlValue::Kind::Integer:
            return scalar(value.integer_text(), {}, true);
        case YamlValue::Kind::Float:
            return scalar(float_text(value.as_float()), {}, true);
        case YamlValue::Kind::Text:
            return text(value.as_text());
        case YamlValue::Kind::Sequence:
            return sequence(value.as_sequence(), {});
        case YamlValue::Kind::Mapping:
            return mapping(value.as_mapping(), {});
        case YamlValue::Kind::Tagged: {
            const YamlTagged& tagged = value.as_tagged();
            const YamlValue& inner = *tagged.value;
            switch (inner.kind()) {
                case YamlValue::Kind::Sequence:
                    return sequence(inner.as_sequence(), tagged.tag);
                case YamlValue::Kind::Mapping:
                    return mapping(inner.as_mapping(), tagged.tag);
                case YamlValue::Kind::Text:
                    // A tag is refused on any other kind. Reading never builds such values:
                    // scalar_value wraps only text, and yaml_value_of wraps only sequences and
                    // mappings.
                    return scalar(inner.as_text(), tagged.tag, false);
                default:
                    return fail("a tag can only be written on a text, a sequence or a mapping");
            }
        }
    }
    return ok();
}

// Ends the document and the stream, then flushes. Any write failure recorded by then is reported
// instead of the text.
Result<std::string> YamlWriter::finish() {
    yaml_event_t event;
    yaml_document_end_event_initialize(&event, 1);
    QCLI_TRY_STATUS(emit(&event));
    yaml_stream_end_event_initialize(&event);
    QCLI_TRY_STATUS(emit(&event));
    if (!yaml_emitter_flush(emitter_.get()) || output_.failure != nullptr) {
        return emitter_failure();
    }
    // The text is moved out of the writer, so it can be returned only once.
    return std::move(output_.text);
}

}  // namespace qcli
