/*
 * Reads one YAML document through libyaml's event stream into a flat vector of nodes, then builds
 * YamlValue trees from those nodes on request. read_yaml_document checks the UTF-8 first. It then
 * keeps a stack of open collections and a map of anchors, and an alias attaches an earlier node's
 * index again, so several parents can share one child. When the stream ends it sets a visit budget
 * and a byte budget in the document. yaml_value_of draws both down on every node it visits, so
 * expanding aliases stops with an error instead of growing without bound.
 */
#include "core/yaml_reader.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// Core schema tags are this prefix followed by a name, such as "str" or "int"; scalar_value and
// is_plain_collection_tag split tags at this prefix.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Owns the parser, so it is deleted on every return from the parse loop, the early error returns
// included.
struct ParserGuard {
    yaml_parser_t parser;
    ParserGuard() { yaml_parser_initialize(&parser); }
    ~ParserGuard() { yaml_parser_delete(&parser); }
};

// Frees each event's buffers when its loop iteration ends; scalar text and tags are copied into
// the node before that happens.
struct EventGuard {
    yaml_event_t event;
    ~EventGuard() { yaml_event_delete(&event); }
};

YamlDocument::Mark mark_of(const yaml_mark_t& mark) {
    return {mark.line + 1, mark.column + 1};
}

std::unexpected<Error> fail_at(std::string_view message, const YamlDocument::Mark& mark) {
    return fail(std::string(message) + yaml_position(mark));
}

// The position of the first byte that is no well-formed UTF-8.
YamlDocument::Mark invalid_utf8_mark(std::string_view text) {
    YamlDocument::Mark mark{1, 1};
    std::size_t i = 0;
    // The column goes up by one while i advances by the whole sequence length of the lead byte, so
    // a two-byte character such as "é" takes a single column.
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

// libyaml gives null for an absent tag or anchor; both become empty views, so an untagged node has
// an empty tag.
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
    // For example, the scalar "abc" costs sizeof(YamlValue) + 3 bytes; a collection costs only
    // sizeof(YamlValue), because its children are charged when they are visited.
    return sizeof(YamlValue) + node.text.size();
}

}  // namespace

// Checks both budgets before charging either one, so a refused node leaves them unchanged. The
// budgets live in the document and this method is the only thing that lowers them, so every
// yaml_value_of call on one document draws from the same budgets.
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
    // Some editors start a file with a byte-order mark, and kubectl reads such files. With the
    // encoding set below libyaml would take the mark for a character of the first line, one
    // column before everything under it; dropped here, it is not counted in any position, as
    // nobody sees it.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    // The whole input is checked before libyaml sees it, so an encoding error is reported at the
    // position of the first bad byte.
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
    std::vector<std::size_t> open;  // the collections being read, outermost first
    // Runs in parallel with nodes and becomes true once a node and its whole subtree have been
    // read; the alias case relies on it.
    std::vector<bool> closed;
    // insert_or_assign lets a redefined anchor point at its newest node, so later aliases use the
    // latest definition.
    std::map<std::string, std::size_t, std::less<>> anchors;
    int documents = 0;
    bool have_root = false;

    auto attach = [&](std::size_t index) {
        if (open.empty()) {
            document.root_ = index;
            have_root = true;
        } else {
            nodes[open.back()].children.push_back(index);
        }
    };
    // Nodes are addressed by index, not by reference, because push_back can reallocate the vector.
    // The anchor is registered before attach, so it is known as soon as the node exists.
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
        // The message joins libyaml's context and problem, context first. For example, context
        // "while parsing X" and problem "found Y" give "while parsing X found Y at line ..." at
        // the problem mark.
        if (!yaml_parser_parse(&parser, &event.event)) {
            std::string message = parser.problem != nullptr ? parser.problem : "invalid YAML";
            if (parser.context != nullptr) {
                message = fmt::format("{} {}", parser.context, message);
            }
            return fail_at(message, mark_of(parser.problem_mark));
        }
        const yaml_event_t& e = event.event;
        YamlDocument::Mark mark = mark_of(e.start_mark);
        bool adds_node = e.type == YAML_SCALAR_EVENT || e.type == YAML_SEQUENCE_START_EVENT ||
                         e.type == YAML_MAPPING_START_EVENT;
        // Only scalars and collection starts count toward this limit. An alias adds no node, so
        // its cost is limited later by the budgets.
        if (adds_node && nodes.size() >= kYamlMaxNodes) {
            return fail_at("too many nodes", mark);
        }
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                // A second document is rejected at its start event, before any of its nodes are
                // read.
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
                // Only plain scalars are resolved later, so a quoted "yes" stays a text.
                node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                node.mark = mark;
                node.height = 0;
                std::size_t index = add_node(std::move(node), e.data.scalar.anchor);
                // A scalar is complete at once, so an alias may refer to it right after its
                // anchor.
                closed[index] = true;
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // The check comes before the push, so at most kYamlMaxDepth collections are open
                // at the same time.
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
                // The new collection is attached to its parent first and then becomes the
                // innermost open one, so the nodes that follow attach to it.
                open.push_back(add_node(std::move(node), is_mapping
                                                             ? e.data.mapping_start.anchor
                                                             : e.data.sequence_start.anchor));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                std::size_t index = open.back();
                open.pop_back();
                // A scalar has height 0 and a collection has one more than its tallest child; for
                // [[a]] the inner list has height 1 and the outer list height 2. An aliased child
                // brings the height it already has, because only closed nodes can be aliased.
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
                auto found = anchors.find(as_view(e.data.alias.anchor));
                if (found == anchors.end()) {
                    return fail_at("unknown anchor", mark);
                }
                // An alias to a node that is still open would make the node its own descendant;
                // rejecting it keeps the node graph free of cycles.
                if (!closed[found->second]) {
                    return fail_at("recursive alias", mark);
                }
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
                // A stream with no document has no root, so the document is returned with no
                // nodes.
                if (!have_root) {
                    nodes.clear();
                }
                return document;
            default:
                break;
        }
    }
}

// ---- values of nodes ----------------------------------------------------------------

namespace {

std::unexpected<Error> too_large(const YamlDocument::Node& node) {
    return fail_at("document too large after expanding aliases", node.mark);
}

// A scalar's own value, before any budget is spent on it.
YamlValue scalar_value(const YamlDocument::Node& node) {
    if (node.tag.empty()) {
        // An untagged plain scalar is resolved from its text, while a quoted one stays a text
        // whatever it says.
        return node.plain ? resolve_plain_scalar(node.text) : YamlValue::text(node.text);
    }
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
    // "!!int 12" resolves to an integer, which matches the tag, so it is returned untagged. "!!int
    // abc" resolves to a text, so it falls through and keeps its tag. Any other core name, and any
    // other tag, is kept as given.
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
    return YamlValue::tagged(node.tag, YamlValue::text(node.text));
}

// A collection that has no tag, has "!", or has the core tag of its own kind carries nothing
// extra, so its value is returned untagged.
bool is_plain_collection_tag(std::string_view tag, std::string_view core_name) {
    return tag.empty() || tag == "!" ||
           (tag.starts_with(kCoreTag) && tag.substr(kCoreTag.size()) == core_name);
}

// A key that can be looked up by text: scalars of one kind and value share one.
std::optional<std::string> lookup_key(const YamlValue& key) {
    // The kind prefix keeps the integer 1 ("i1") apart from the text "1" ("t1"). Floats 0 and -0
    // share "f0" and every NaN shares "fnan", so a repeated NaN counts as the same key. Tagged and
    // collection keys get no text and are compared by ==.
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
            return x == 0 ? std::string("f0") : fmt::format("f{}", x);
        }
        case YamlValue::Kind::Text:
            return "t" + key.as_text();
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<YamlValue> yaml_value_of(const YamlDocument& document, const YamlDocument::Node& node) {
    // The node is charged before its children are built, so a wide alias expansion fails at the
    // first node that goes over budget.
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
            // Children alternate between key and value; i steps over one pair at a time.
            for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
                YamlValue key = QCLI_TRY(yaml_value_of(document, document.node(node.children[i])));
                YamlValue value =
                    QCLI_TRY(yaml_value_of(document, document.node(node.children[i + 1])));
                // A repeated key keeps its first place and takes the last value.
                std::optional<std::size_t> earlier;
                if (auto text = lookup_key(key)) {
                    // by_key maps a key's lookup text to its entry index. For example, the keys
                    // a:1, b:2, a:3 give [(a,3), (b,2)].
                    auto [place, inserted] = by_key.try_emplace(std::move(*text), entries.size());
                    if (!inserted) {
                        earlier = place->second;
                    }
                } else {
                    // A key with no lookup text is compared with every entry built so far, one by
                    // one.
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

// Names a node's kind for messages without building its value or spending any budget. A tagged
// scalar whose tag does not match its text is reported with that tag.
std::string describe_yaml_node(const YamlDocument::Node& node) {
    switch (node.type) {
        case YamlDocument::Node::Type::Sequence:
            return "sequence";
        case YamlDocument::Node::Type::Mapping:
            return "map";
        case YamlDocument::Node::Type::Scalar:
            break;
    }
    switch (scalar_value(node).kind()) {
        case YamlValue::Kind::Null:
            return "null";
        case YamlValue::Kind::Bool:
            return "boolean";
        case YamlValue::Kind::Integer:
            return "integer";
        case YamlValue::Kind::Float:
            return "floating point";
        case YamlValue::Kind::Text:
            return "string";
        default:
            return fmt::format("value tagged {}", node.tag);
    }
}

}  // namespace qcli
