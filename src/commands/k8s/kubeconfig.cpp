/*
 * Turns kubeconfig YAML into a KubeConfig and writes one back. Reader walks the parsed node tree.
 * Each record is described by Field entries whose callbacks, built by into and into_list, convert
 * a value node and store it in a member of the struct being filled. each_key matches mapping keys
 * against these fields, rejects a repeated named key, sends unknown keys to an extra map or drops
 * them, and finally checks the required fields. Writing emits the typed keys in a fixed order,
 * then the extra keys, with name first in each list entry.
 */
#include "commands/k8s/kubeconfig.hpp"

#include <fmt/format.h>

#include <functional>

namespace qcli {

namespace {

using Node = YamlDocument::Node;

// This is what a key with no value, such as "clusters:", parses to.
bool is_empty_plain(const Node& node) {
    return node.type == Node::Type::Scalar && node.plain && node.tag.empty() && node.text.empty();
}

// An unquoted, untagged null: nothing, `~` or a spelling of null.
bool is_null_word(const Node& node) {
    // Broader than is_empty_plain: `~` and the null spellings also count, but a quoted or tagged
    // "null" does not.
    return node.type == Node::Type::Scalar && node.plain && node.tag.empty() &&
           resolve_plain_scalar(node.text).kind() == YamlValue::Kind::Null;
}

std::unexpected<Error> type_error(const Node& node, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}{}", describe_yaml_node(node), expected,
                            yaml_position(node.mark)));
}

// Keeps a reference to the document, so it is used only within parse_kubeconfig while the document
// is alive.
class Reader {
  public:
    Reader(const YamlDocument& document, NullLists null_lists)
        : document_(document), null_lists_(null_lists) {}

    Result<KubeConfig> document() {
        const Node* root = document_.root();
        KubeConfig config;
        // Empty text has no root; it and a bare empty value both yield the default document.
        if (root == nullptr || is_empty_plain(*root)) {
            return config;
        }
        if (root->type != Node::Type::Mapping) {
            return type_error(*root, "struct KubeConfig");
        }
        // No top-level key is required. Unknown top-level keys are kept in config.extra so they
        // can be written back.
        QCLI_TRY_STATUS(
            each_key(*root,
                     {{"apiVersion", false, into(config.api_version, &Reader::text)},
                      {"kind", false, into(config.kind, &Reader::text)},
                      {"clusters", false, into_list(config.clusters, &Reader::cluster_entry)},
                      {"contexts", false, into_list(config.contexts, &Reader::context_entry)},
                      {"users", false, into_list(config.users, &Reader::user_entry)},
                      {"current-context", false, into(config.current_context, &Reader::text)}},
                     &config.extra));
        return config;
    }

  private:
    using ReadValue = std::function<Status(const Node& value)>;
    // A key of a record, and what its value is read into.
    struct Field {
        std::string_view name;
        bool required;
        ReadValue read;
    };
    using Fields = std::vector<Field>;

    template <typename T>
    ReadValue into(T& out, Result<T> (Reader::*read)(const Node&)) {
        // The callback captures the target member by reference. It is only called inside the
        // record call that fills that struct, before the struct is returned.
        return [this, &out, read](const Node& value) -> Status {
            // On a conversion error the error is returned and out keeps its previous value.
            out = QCLI_TRY((this->*read)(value));
            return ok();
        };
    }

    template <typename T>
    ReadValue into_list(std::vector<T>& out, Result<T> (Reader::*element)(const Node&)) {
        // Elements are appended to out, so a failure partway leaves the earlier elements in place.
        return [this, &out, element](const Node& value) { return list(value, out, element); };
    }

    Result<const Node*> visit(std::size_t index) {
        const Node& node = document_.node(index);
        // Every node visit counts against the document's budget, so a node reached many times
        // through aliases is counted each time. Running out ends the read.
        if (!document_.spend(node)) {
            return fail("document too large after expanding aliases" + yaml_position(node.mark));
        }
        return &node;
    }

    // Reads a record: each named key once, the others into `extra` (or skipped without it),
    // then the first missing required field in declaration order.
    Status each_key(const Node& node, const Fields& fields, YamlExtra* extra) {
        std::vector<bool> seen(fields.size(), false);
        // Children alternate key and value. The i + 1 bound keeps a trailing key that has no value
        // from being read past the end.
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
            const Node& key = *QCLI_TRY(visit(node.children[i]));
            if (key.type != Node::Type::Scalar) {
                return type_error(key, "field identifier");
            }
            std::size_t field = 0;
            while (field < fields.size() && fields[field].name != key.text) {
                ++field;
            }
            if (field == fields.size()) {
                if (extra != nullptr) {
                    // Unknown keys go through insert_or_assign, so a repeated unknown key is not
                    // an error and its last value wins. Named fields, in contrast, fail on a
                    // repeat.
                    const Node& value = document_.node(node.children[i + 1]);
                    extra->insert_or_assign(key.text, QCLI_TRY(yaml_value_of(document_, value)));
                }
                continue;
            }
            if (seen[field]) {
                return fail(
                    fmt::format("duplicate field `{}`{}", key.text, yaml_position(key.mark)));
            }
            seen[field] = true;
            QCLI_TRY_STATUS(fields[field].read(*QCLI_TRY(visit(node.children[i + 1]))));
        }
        // This runs after every key is read, so the reported field is the first missing one in
        // declaration order, not in document order. For example, an empty ContextData mapping
        // reports "missing field `cluster`".
        for (std::size_t field = 0; field < fields.size(); ++field) {
            if (fields[field].required && !seen[field]) {
                return missing(node, fields[field].name);
            }
        }
        return ok();
    }

    static std::unexpected<Error> missing(const Node& node, std::string_view name) {
        return fail(fmt::format("missing field `{}`{}", name, yaml_position(node.mark)));
    }

    // A record where a mapping must stand; an empty value reads as an empty mapping.
    Status record(const Node& node, std::string_view type_name, const Fields& fields,
                  YamlExtra* extra) {
        // An empty value is reported as missing the first field. Every record read here declares a
        // required first field (name, server or cluster), and fields is never empty.
        if (is_empty_plain(node)) {
            return missing(node, fields.front().name);
        }
        if (node.type != Node::Type::Mapping) {
            return type_error(node, fmt::format("struct {}", type_name));
        }
        return each_key(node, fields, extra);
    }

    // Any scalar is kept exactly as written, so a number or `~` under a string key reads as that
    // text.
    Result<std::string> text(const Node& node) {
        if (node.type != Node::Type::Scalar) {
            return type_error(node, "a string");
        }
        return node.text;
    }

    Result<std::optional<std::string>> optional_text(const Node& node) {
        if (node.type != Node::Type::Scalar) {
            return type_error(node, "a string");
        }
        // A null word becomes no value, so writing back omits the key rather than writing the null
        // text.
        if (is_null_word(node)) {
            return std::nullopt;
        }
        return node.text;
    }

    template <typename T>
    Status list(const Node& node, std::vector<T>& out, Result<T> (Reader::*element)(const Node&)) {
        // An empty value always reads as an empty list. A null word does so only under
        // NullLists::AsEmpty; under Refuse it fails below as not a sequence.
        if (is_empty_plain(node) || (null_lists_ == NullLists::AsEmpty && is_null_word(node))) {
            return ok();
        }
        if (node.type != Node::Type::Sequence) {
            return type_error(node, "a sequence");
        }
        for (std::size_t child : node.children) {
            out.push_back(QCLI_TRY((this->*element)(*QCLI_TRY(visit(child)))));
        }
        return ok();
    }

    // Used for a user's credentials so that any shape is accepted and kept whole.
    Result<YamlValue> any_value(const Node& node) { return yaml_value_of(document_, node); }

    Result<ClusterEntry> cluster_entry(const Node& node) {
        ClusterEntry entry;
        QCLI_TRY_STATUS(record(node, "ClusterEntry",
                               {{"name", true, into(entry.name, &Reader::text)},
                                {"cluster", true, into(entry.cluster, &Reader::cluster_data)}},
                               nullptr));
        return entry;
    }

    Result<ClusterData> cluster_data(const Node& node) {
        ClusterData data;
        QCLI_TRY_STATUS(record(node, "ClusterData",
                               {{"server", true, into(data.server, &Reader::text)},
                                {"certificate-authority-data", false,
                                 into(data.certificate_authority_data, &Reader::optional_text)}},
                               &data.extra));
        return data;
    }

    Result<ContextEntry> context_entry(const Node& node) {
        ContextEntry entry;
        QCLI_TRY_STATUS(record(node, "ContextEntry",
                               {{"name", true, into(entry.name, &Reader::text)},
                                {"context", true, into(entry.context, &Reader::context_data)}},
                               nullptr));
        return entry;
    }

    Result<ContextData> context_data(const Node& node) {
        ContextData data;
        QCLI_TRY_STATUS(
            record(node, "ContextData",
                   {{"cluster", true, into(data.cluster, &Reader::text)},
                    {"user", true, into(data.user, &Reader::text)},
                    {"namespace", false, into(data.namespace_, &Reader::optional_text)}},
                   &data.extra));
        return data;
    }

    Result<UserEntry> user_entry(const Node& node) {
        UserEntry entry;
        QCLI_TRY_STATUS(record(node, "UserEntry",
                               {{"name", true, into(entry.name, &Reader::text)},
                                {"user", true, into(entry.user, &Reader::any_value)}},
                               nullptr));
        return entry;
    }

    const YamlDocument& document_;
    NullLists null_lists_;
};

// Written after the typed fields, in the map's ascending key order.
Status write_extra(YamlWriter& writer, const YamlExtra& extra) {
    for (const auto& [key, value] : extra) {
        QCLI_TRY_STATUS(writer.text(key));
        QCLI_TRY_STATUS(writer.value(value));
    }
    return ok();
}

Status write_text_field(YamlWriter& writer, std::string_view name, std::string_view value) {
    QCLI_TRY_STATUS(writer.field(name));
    return writer.text(value);
}

// Each item is a mapping that starts with its name; write_item adds the item's remaining key.
template <typename T, typename F>
Status write_list(YamlWriter& writer, std::string_view name, const std::vector<T>& items,
                  F write_item) {
    QCLI_TRY_STATUS(writer.field(name));
    QCLI_TRY_STATUS(writer.begin_sequence());
    for (const auto& item : items) {
        QCLI_TRY_STATUS(writer.begin_mapping());
        QCLI_TRY_STATUS(write_text_field(writer, "name", item.name));
        QCLI_TRY_STATUS(write_item(item));
        QCLI_TRY_STATUS(writer.end_mapping());
    }
    return writer.end_sequence();
}

}  // namespace

Result<KubeConfig> parse_kubeconfig(std::string_view text, NullLists null_lists) {
    YamlDocument document = QCLI_TRY(read_yaml_document(text));
    return Reader(document, null_lists).document();
}

Result<std::string> serialize_kubeconfig(const KubeConfig& config) {
    // The writer is limited to kMaxKubeconfigBytes, and a write past that limit fails the whole
    // serialization.
    YamlWriter writer(kMaxKubeconfigBytes);
    QCLI_TRY_STATUS(writer.begin_mapping());
    QCLI_TRY_STATUS(write_text_field(writer, "apiVersion", config.api_version));
    QCLI_TRY_STATUS(write_text_field(writer, "kind", config.kind));
    QCLI_TRY_STATUS(
        write_list(writer, "clusters", config.clusters, [&](const ClusterEntry& e) -> Status {
            const ClusterData& data = e.cluster;
            QCLI_TRY_STATUS(writer.field("cluster"));
            QCLI_TRY_STATUS(writer.begin_mapping());
            QCLI_TRY_STATUS(write_text_field(writer, "server", data.server));
            // The key is written only when a value is present, mirroring how optional_text reads a
            // null word as no value.
            if (data.certificate_authority_data) {
                QCLI_TRY_STATUS(write_text_field(writer, "certificate-authority-data",
                                                 *data.certificate_authority_data));
            }
            QCLI_TRY_STATUS(write_extra(writer, data.extra));
            return writer.end_mapping();
        }));
    QCLI_TRY_STATUS(
        write_list(writer, "contexts", config.contexts, [&](const ContextEntry& e) -> Status {
            const ContextData& data = e.context;
            QCLI_TRY_STATUS(writer.field("context"));
            QCLI_TRY_STATUS(writer.begin_mapping());
            QCLI_TRY_STATUS(write_text_field(writer, "cluster", data.cluster));
            QCLI_TRY_STATUS(write_text_field(writer, "user", data.user));
            if (data.namespace_) {
                QCLI_TRY_STATUS(write_text_field(writer, "namespace", *data.namespace_));
            }
            QCLI_TRY_STATUS(write_extra(writer, data.extra));
            return writer.end_mapping();
        }));
    // The credentials value is written back exactly as it was read, whatever its shape.
    QCLI_TRY_STATUS(write_list(writer, "users", config.users, [&](const UserEntry& e) -> Status {
        QCLI_TRY_STATUS(writer.field("user"));
        return writer.value(e.user);
    }));
    // apiVersion, kind and current-context are always written, even when empty, unlike the
    // optional keys inside clusters and contexts.
    QCLI_TRY_STATUS(write_text_field(writer, "current-context", config.current_context));
    QCLI_TRY_STATUS(write_extra(writer, config.extra));
    QCLI_TRY_STATUS(writer.end_mapping());
    return writer.finish();
}

}  // namespace qcli
