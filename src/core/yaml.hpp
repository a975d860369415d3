// YAML on libyaml's event API: a generic value, a reader that keeps what a typed reader needs
// (scalar texts as written and whether they were quoted), and an emitter that writes every
// text double-quoted, so that a reader resolving plain scalars the YAML 1.1 way (`yes`, `on`,
// `0x1F`, `1e3` and `~` are no texts there) reads back exactly what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

struct yaml_emitter_s;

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

// One document read into nodes. An alias is the node its anchor marks (shared, not copied),
// so readers that expand it must spend from the budget for every node they visit.
class YamlDocument {
  public:
    struct Mark {
        std::size_t line = 0;  // 1-based
        std::size_t column = 0;
    };
    struct Node {
        enum class Type { Scalar, Sequence, Mapping };
        Type type = Type::Scalar;
        std::string tag;    // empty when none was written; "!" for the non-specific tag
        std::string text;   // a scalar's text as written, escapes decoded
        bool plain = true;  // a scalar without quotes or block style
        std::vector<std::size_t> children;  // a mapping's are key, value, key, value ...
        Mark mark;
        std::size_t height = 1;  // nesting below and including this node, aliases expanded
    };

    // The root, or nullptr when the text holds no node at all.
    const Node* root() const { return nodes_.empty() ? nullptr : &nodes_[root_]; }
    const Node& node(std::size_t index) const { return nodes_[index]; }

    // Counts one visited node and the bytes its value takes; false once the document has been
    // expanded too far.
    bool spend(const Node& node) const;

  private:
    friend Result<YamlDocument> read_yaml_document(std::string_view text);
    std::vector<Node> nodes_;
    std::size_t root_ = 0;
    mutable std::size_t budget_ = 0;
    mutable std::size_t byte_budget_ = 0;
};

// What expanding aliases may add to the bytes that a document's values take with every node
// read once. A few scalars aliased thousands of times would otherwise make gigabytes of a
// document of kilobytes, however few nodes they count.
inline constexpr std::size_t kYamlMaxAliasBytes = 64 * 1024 * 1024;

// Deepest nesting of sequences and mappings a document may have, aliases expanded.
inline constexpr std::size_t kYamlMaxDepth = 128;

// Reads at most one document from UTF-8 text (anything else fails, a second document too).
// Fails with libyaml's message, or "recursive alias", "unknown anchor", "recursion limit
// exceeded", each with the position.
Result<YamlDocument> read_yaml_document(std::string_view text);

// The generic value of a node, aliases expanded.
Result<YamlValue> yaml_value_of(const YamlDocument& document, const YamlDocument::Node& node);

// " at line L column C".
std::string yaml_position(const YamlDocument::Mark& mark);

// A short description of a node for type errors: "sequence", "map", "string \"x\"" ...
std::string describe_yaml_node(const YamlDocument::Node& node);

// Writes one block-style document into a string.
class YamlWriter {
  public:
    YamlWriter();
    YamlWriter(const YamlWriter&) = delete;
    YamlWriter& operator=(const YamlWriter&) = delete;
    ~YamlWriter();

    Status begin_mapping();
    Status end_mapping();
    Status begin_sequence();
    Status end_sequence();
    // A key that the program itself names, written plain (it must read back as that text).
    Status field(std::string_view name);
    // Any other text, double-quoted.
    Status text(std::string_view value);
    Status value(const YamlValue& value);

    // Ends the document and the stream; the whole text.
    Result<std::string> finish();

  private:
    Status emit(void* event);
    Status scalar(std::string_view text, std::string_view tag, bool plain);
    Status collection_start(bool mapping, std::string_view tag);
    Status sequence(const YamlValue::Sequence& items, std::string_view tag);
    Status mapping(const YamlValue::Mapping& entries, std::string_view tag);

    // Where libyaml's write handler puts the text, and why it could not.
    struct Sink {
        std::string text;
        const char* failure = nullptr;
    };
    // libyaml's write handler: appends to the Sink that `data` points to.
    static int write_output(void* data, unsigned char* buffer, std::size_t size) noexcept;
    std::unexpected<Error> emitter_failure() const;

    std::unique_ptr<yaml_emitter_s> emitter_;
    Sink output_;
    bool started_ = false;
};

}  // namespace qcli
