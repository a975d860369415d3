// Reading YAML on libyaml's event API into nodes that keep what a typed reader needs (scalar
// texts as written and whether they were quoted), and the generic value of a node.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/yaml_value.hpp"

namespace qcli {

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

// Deepest nesting of sequences and mappings a document may have, aliases expanded. A
// kubeconfig needs a handful of levels (an exec plugin's environment list is the deepest
// kubectl itself reads, at seven) and what tools add under `extensions` a few more; deeper
// nesting only multiplies what writing it back costs, the indentation of every level written
// again for every item.
inline constexpr std::size_t kYamlMaxDepth = 64;

// Most nodes a document may have as written, aliases not expanded. A kubeconfig of thousands
// of clusters holds some tens of thousands; each node read costs over a hundred bytes,
// so a list of one-letter items would otherwise make a gigabyte of a text of megabytes.
inline constexpr std::size_t kYamlMaxNodes = std::size_t{1} << 20;

// Reads at most one document from UTF-8 text, after a byte-order mark if one leads it
// (anything else fails, a second document too). Fails with libyaml's message, or "recursive
// alias", "unknown anchor", "recursion limit exceeded", "too many nodes", each with the
// position.
Result<YamlDocument> read_yaml_document(std::string_view text);

// The generic value of a node, aliases expanded.
Result<YamlValue> yaml_value_of(const YamlDocument& document, const YamlDocument::Node& node);

// " at line L column C".
std::string yaml_position(const YamlDocument::Mark& mark);

// A short description of a node for type errors: "sequence", "map", "string" ... A scalar's
// text is never quoted: a document may hold credentials anywhere, and a key misplaced by its
// indentation puts them where a type error quotes them.
std::string describe_yaml_node(const YamlDocument::Node& node);

}  // namespace qcli
