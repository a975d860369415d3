/*
 * Unit tests for the YAML reader and the kubeconfig model built on it. Plain scalars resolve by
 * YAML 1.1 rules and values compare by content. Reading is bounded by document count, depth, node
 * count and expanded bytes, and its errors give a position without quoting a value. Most tests go
 * through three helpers: parsed reads text and records a failure in place, round_trip writes a
 * document and reads it back expecting equality, and value_of turns one YAML text into a
 * YamlValue. The kubeconfig tests then check which field each key fills, what the model keeps that
 * it does not name, how text fields are quoted on writing, and where writing stops.
 */
#include "commands/k8s/kubeconfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/yaml.hpp"

namespace qcli {
namespace {

// A failed read is recorded as a test failure and yields an empty KubeConfig, so one bad case does
// not stop the tests that follow.
KubeConfig parsed(std::string_view text) {
    auto config = parse_kubeconfig(text);
    EXPECT_TRUE(config) << text << "\n" << config.error().chain_text();
    return config ? *config : KubeConfig{};
}

// Write, read again: the same document.
KubeConfig round_trip(const KubeConfig& config) {
    // Writes the document, reads the text back and expects the same document; the copy read back
    // is returned so callers can check fields that passed through text.
    auto text = serialize_kubeconfig(config);
    EXPECT_TRUE(text) << text.error().chain_text();
    auto again = parse_kubeconfig(*text);
    EXPECT_TRUE(again) << *text << "\n" << again.error().chain_text();
    EXPECT_EQ(*again, config) << *text;
    return *again;
}

YamlValue value_of(std::string_view text) {
    // Reads the text as one YAML document and converts its root node to a value; both steps are
    // expected to succeed for every text given here.
    auto document = read_yaml_document(text);
    EXPECT_TRUE(document) << text;
    auto value = yaml_value_of(*document, *document->root());
    EXPECT_TRUE(value) << text;
    return *value;
}

// Each case is an unquoted scalar and the kind a YAML 1.1 reader gives it. Null and boolean words
// count only in lower, capitalized or upper case, so nulL and tRue stay text. The prefixes 0x and
// 0b and a leading 0 mark integers, and underscores may separate digits.
TEST(YamlPlainScalar, ResolvesAsYaml11Readers) {
    using K = YamlValue::Kind;
    struct Case {
        std::string text;
        K kind;
    } cases[] = {
        {"", K::Null},
        {"~", K::Null},
        {"null", K::Null},
        {"NULL", K::Null},
        {"nulL", K::Text},
        {"yes", K::Bool},
        {"On", K::Bool},
        {"n", K::Bool},
        {"off", K::Bool},
        {"TRUE", K::Bool},
        {"tRue", K::Text},
        {"0x1F", K::Integer},
        {"0b101", K::Integer},
        {"0755", K::Integer},
        {"0789", K::Float},
        {"1_000", K::Integer},
        {"-12", K::Integer},
        {"+12", K::Integer},
        {"1e3", K::Float},
        {"1.5", K::Float},
        {".5", K::Float},
        {"-.inf", K::Float},
        {".NaN", K::Float},
        {"1.2.3", K::Text},
        {"1e", K::Text},
        {"e3", K::Text},
        {"0x", K::Text},
        {".", K::Text},
        {"-", K::Text},
        {"v1", K::Text},
        {"1.0e+3", K::Float},
        {"12:30", K::Text},
        {"18446744073709551615", K::Integer},
        {"99999999999999999999", K::Float},
        {"-9223372036854775808", K::Integer},
        {"-9223372036854775809", K::Float},
    };
    // Integers range from the 64-bit signed minimum up to the unsigned maximum
    // 18446744073709551615. One step past either end, as in 99999999999999999999 or
    // -9223372036854775809, resolves as a float rather than failing. 0789 holds digits no octal
    // number has and also resolves as a float.
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_plain_scalar(c.text).kind(), c.kind) << c.text;
    }
    // An integer keeps its value in base ten: 0x1F is 1*16+15 = 31, 0755 is octal 7*64+5*8+5 =
    // 493, and the 64-bit signed minimum keeps its exact digits.
    EXPECT_EQ(resolve_plain_scalar("0x1F").integer_text(), "31");
    EXPECT_EQ(resolve_plain_scalar("0755").integer_text(), "493");
    EXPECT_EQ(resolve_plain_scalar("-9223372036854775808").integer_text(), "-9223372036854775808");
    EXPECT_EQ(resolve_plain_scalar("1e3").as_float(), 1000.0);
}

// Compares values read from two texts. Mapping keys compare as a set and sequences in order. A
// difference of kind or tag makes two values unequal. NaN equals NaN and 0.0 equals -0.0, and a
// repeated key keeps only its last value.
TEST(YamlValue, Equality) {
    struct Case {
        std::string left;
        std::string right;
        bool equal;
    } cases[] = {
        {"{a: 1, b: [x, y]}", "{b: [x, y], a: 1}", true},  // key order does not count
        {"[x, y]", "[y, x]", false},
        {"1", "1.0", false},  // an integer never equals a float
        {".nan", ".NaN", true},
        {"0.0", "-0.0", true},
        {"'1'", "1", false},
        {"!a x", "!b x", false},
        {"!a x", "!a x", true},
        {"!!str 5", "'5'", true},
        {"!!int 5", "5", true},
        {"{a: 1}", "{a: 1, b: 2}", false},
        {"{a: 1, a: 2}", "{a: 2}", true},  // a repeated key keeps the last value
        {"~", "null", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_of(c.left) == value_of(c.right), c.equal) << c.left << " vs " << c.right;
    }
}

// Each case is refused while reading, and its message carries the line and column where reading
// stopped; for 200 opening brackets that is the first bracket past the depth bound.
TEST(YamlRead, RefusesWhatCannotBeOneBoundedDocument) {
    std::string deep(200, '[');
    // Builds eleven anchored lists: a holds ten scalars, and each of b to k holds nine aliases of
    // the list before it. List k alone expands to 10 * 9^10, about 35 billion scalars, from under
    // a kilobyte of text.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b'; name <= 'k'; ++name) {
        laughs += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n",
                              name, name, fmt::arg("p", static_cast<char>(name - 1)));
    }
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"a: 1\n---\nb: 2\n", "more than one document at line 2 column 1"},
        {"a: &x [1, *x]\n", "recursive alias at line 1 column 11"},
        {"a: *nowhere\n", "unknown anchor at line 1 column 4"},
        {deep, "recursion limit exceeded at line 1 column 65"},
        {"a: \"\xff\"\n", "input is not valid UTF-8 at line 1 column 5"},
        {"a: [1, 2\n", "did not find expected ',' or ']'"},
    };
    for (const auto& c : cases) {
        auto document = read_yaml_document(c.text);
        ASSERT_FALSE(document) << c.text;
        EXPECT_NE(document.error().message().find(c.message), std::string::npos)
            << document.error().message();
    }
    // Aliases are expanded lazily: reading is cheap, expanding a billion laughs is refused.
    auto document = read_yaml_document(laughs);
    ASSERT_TRUE(document);
    auto value = yaml_value_of(*document, *document->root());
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().message().find("too large"), std::string::npos);
    // Few nodes, many bytes: a scalar of a megabyte aliased a few hundred times is refused by
    // the bytes its copies would take, wherever it stands; the same scalar aliased a few times
    // still reads.
    std::string megabyte(1 << 20, 'x');
    // Anchor b holds a megabyte scalar, and the given number of aliases to it go where the pattern
    // has {}; the doubled braces in the second pattern are literal braces for fmt.
    auto aliased = [&](int copies, std::string_view where) {
        std::string aliases;
        for (int i = 0; i < copies; ++i) {
            aliases += "*b, ";
        }
        return fmt::format("big: &b {}\n", megabyte) + fmt::format(fmt::runtime(where), aliases);
    };
    // The aliases stand once under an unknown top-level key and once inside a user's credentials,
    // so the byte bound holds wherever a value lands. 300 copies come to about 300 MiB and 8
    // copies to about 8 MiB, so the bound lies between them.
    for (std::string_view where : {"many: [{}]\n", "users: [{{name: u, user: [{}]}}]\n"}) {
        auto blown = parse_kubeconfig(aliased(300, where));
        ASSERT_FALSE(blown) << where;
        EXPECT_NE(blown.error().message().find("document too large after expanding aliases"),
                  std::string::npos)
            << blown.error().message();
        auto fine = parse_kubeconfig(aliased(8, where));
        ASSERT_TRUE(fine) << fine.error().message();
    }
    // An alias that nests a deep node under a deep place is caught by its height.
    std::string deep_alias = "a: &a " + std::string(100, '[') + std::string(100, ']') +
                             "\nb: " + std::string(100, '[') + "*a" + std::string(100, ']') + "\n";
    // a anchors 100 nested lists, and b wraps an alias of them in another 100. The height of b's
    // value counts both, about 200 levels, so reading refuses it although neither part nests that
    // deep alone.
    EXPECT_FALSE(read_yaml_document(deep_alias));
}

// A byte-order mark at the start, as some editors write one, reads as kubectl reads it: as
// nothing. The same text without it reads the same, and fails with the same positions.
TEST(YamlRead, ALeadingByteOrderMarkIsNotPartOfTheDocument) {
    // The first loop checks documents that read. The second checks documents that fail: their
    // messages must match byte for byte with and without the mark, so the mark shifts no reported
    // column.
    const std::string mark = "\xEF\xBB\xBF";
    for (std::string text : {
             std::string("apiVersion: v1\nkind: Config\nclusters:\n- name: a\n  cluster:\n"
                         "    server: https://a:443\ncontexts:\n- name: a\n"
                         "  context: {cluster: a, user: a}\nusers:\n- name: a\n"
                         "  user: {token: t}\ncurrent-context: a\n"),
             std::string("clusters: [{name: a, cluster: {server: 'https://a'}}]\n"),
             std::string(""),
             std::string("# a comment first\ncurrent-context: x\n"),
         }) {
        auto with_mark = parse_kubeconfig(mark + text);
        ASSERT_TRUE(with_mark) << text << "\n" << with_mark.error().message();
        EXPECT_EQ(*with_mark, parsed(text)) << text;
    }
    for (std::string text : {
             std::string("a: *nowhere\n"),
             std::string("a: \"\xff\"\n"),
             std::string("a: 1\nb: [1, *x]\n"),
             std::string("clusters:\n- name: a\n  cluster: {x: 1}\n"),
             std::string("users:\n- name: a\n   user: {}\n"),
         }) {
        auto without = parse_kubeconfig(text);
        auto with_mark = parse_kubeconfig(mark + text);
        ASSERT_FALSE(without) << text;
        ASSERT_FALSE(with_mark) << text;
        EXPECT_NE(without.error().message().find(" at line "), std::string::npos);
        EXPECT_EQ(with_mark.error().message(), without.error().message()) << text;
    }
    // Only at the start: a mark anywhere else is a character of the text.
    KubeConfig inside = parsed("current-context: \"" + mark + "x\"\n");
    EXPECT_EQ(inside.current_context, mark + "x");
}

// The deepest a document may nest still reads, and writes back; one level more is refused.
TEST(YamlRead, NestingUpToTheBoundReads) {
    // nested(n) is n opening brackets around one scalar, so the height of its root is n, as the
    // check on deepest confirms.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + "x" + std::string(depth, ']');
    };
    auto deepest = read_yaml_document(nested(kYamlMaxDepth));
    ASSERT_TRUE(deepest) << deepest.error().message();
    EXPECT_EQ(deepest->root()->height, kYamlMaxDepth);
    // One bracket more fails at column kYamlMaxDepth + 1, the bracket that passes the bound.
    auto deeper = read_yaml_document(nested(kYamlMaxDepth + 1));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().message(),
              fmt::format("recursion limit exceeded at line 1 column {}", kYamlMaxDepth + 1));
    // Through an alias the same: the height counts what the alias hangs below.
    std::string aliased = "a: &a " + nested(kYamlMaxDepth - 1) + "\nb: [*a]\n";
    // Under b the alias sits in a mapping and a list. Those two levels plus the kYamlMaxDepth - 1
    // anchored lists come to one more than the bound, although the anchor itself reads under a,
    // where only the mapping stands above it.
    EXPECT_FALSE(read_yaml_document(aliased));
    // A mapping, a list and a mapping stand above the user's value, which keeps this document
    // within the bound; it must also write and read back unchanged.
    round_trip(parsed("users:\n- name: u\n  user: " + nested(kYamlMaxDepth - 4) + "\n"));
}

// A flat list of as many nodes as may be read still reads; one node more is refused where it
// stands, before the rest is read.
TEST(YamlRead, NodesUpToTheBoundRead) {
    // list(n) is one flow sequence of n scalars; the sequence node counts too, so list(n) holds n
    // + 1 nodes.
    auto list = [](std::size_t items) {
        std::string text = "[";
        for (std::size_t i = 0; i < items; ++i) {
            text += i == 0 ? "a" : ",a";
        }
        return text + "]";
    };
    // The list itself is a node as well.
    auto most = read_yaml_document(list(kYamlMaxNodes - 1));
    ASSERT_TRUE(most) << most.error().message();
    EXPECT_EQ(most->root()->children.size(), kYamlMaxNodes - 1);
    // With kYamlMaxNodes items the last item is node kYamlMaxNodes + 1. Item i starts at column 2
    // + 2i, so the last one, i = kYamlMaxNodes - 1, is at column 2 * kYamlMaxNodes. The error
    // points there, before the closing bracket is read.
    auto more = read_yaml_document(list(kYamlMaxNodes) + "\n");
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().message(),
              fmt::format("too many nodes at line 1 column {}", 2 * kYamlMaxNodes));
}

// Empty text, text of whitespace and comments only, and an empty explicit document all read as the
// default KubeConfig. Writing the default still emits every named field, with empty texts quoted
// and empty lists as [].
TEST(KubeconfigRead, EmptyDocumentsAreTheDefault) {
    for (std::string text : {"", "  \n# only a comment\n", "---\n", "--- \n...\n"}) {
        EXPECT_EQ(parsed(text), KubeConfig{}) << text;
    }
    auto text = serialize_kubeconfig(KubeConfig{});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "apiVersion: \"\"\nkind: \"\"\nclusters: []\ncontexts: []\nusers: []\n"
              "current-context: \"\"\n");
}

// Each message is checked for its expected part and for a position. It must also hold none of the
// values the cases put in wrong places, so a misplaced credential is described by its type only.
TEST(KubeconfigRead, Errors) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"null", "invalid type: null, expected struct KubeConfig"},
        {"~", "invalid type: null, expected struct KubeConfig"},
        {"''", "invalid type: string, expected struct KubeConfig"},
        {"- a", "invalid type: sequence, expected struct KubeConfig"},
        {"a: 1\n---\n", "more than one document"},
        {"clusters:\n- other: 1\n", "missing field `name`"},
        {"clusters:\n- name: a\n", "missing field `cluster`"},
        {"clusters:\n- name: a\n  cluster: {x: 1}\n", "missing field `server`"},
        {"clusters:\n- name: a\n  cluster:\n", "missing field `server`"},
        {"clusters:\n- name: a\n  cluster: [1]\n",
         "invalid type: sequence, expected struct ClusterData"},
        {"clusters: [5]\n", "invalid type: integer, expected struct ClusterEntry"},
        {"clusters: null\n", "invalid type: null, expected a sequence"},
        {"clusters: ~\n", "invalid type: null, expected a sequence"},
        {"clusters: {}\n", "invalid type: map, expected a sequence"},
        {"contexts:\n- name: a\n  name: a\n  context: {cluster: c, user: u}\n",
         "duplicate field `name`"},
        {"contexts:\n- name: a\n  context:\n", "missing field `cluster`"},
        {"contexts:\n- name: a\n  context: {cluster: c}\n", "missing field `user`"},
        {"contexts:\n- 1\n", "expected struct ContextEntry"},
        {"contexts:\n- name: a\n  context: x\n", "expected struct ContextData"},
        // A value out of place is described, never quoted: it may be a credential that a
        // wrong indentation put there.
        {"users: s3cr3t-t0ken\n", "invalid type: string, expected a sequence at line 1"},
        {"clusters:\n- name: a\n  cluster: \"s3cr3t-t0ken\"\n",
         "invalid type: string, expected struct ClusterData"},
        {"users: [1234567890]\n", "invalid type: integer, expected struct UserEntry"},
        {"users: [0x1F, 1.5, true]\n", "invalid type: integer, expected struct UserEntry"},
        {"clusters: [1.5e3]\n", "invalid type: floating point, expected struct ClusterEntry"},
        {"clusters: [yes]\n", "invalid type: boolean, expected struct ClusterEntry"},
        {"users:\n- name: a\n", "missing field `user`"},
        {"users: [x]\n", "expected struct UserEntry"},
        {"kind: [a]\n", "invalid type: sequence, expected a string"},
        {"? [a]\n: 1\n", "invalid type: sequence, expected field identifier"},
        {"apiVersion: v1\napiVersion: v1\n", "duplicate field `apiVersion`"},
        {"contexts:\n- name: a\n  context: {cluster: c, user: u, namespace: [x]}\n",
         "expected a string"},
    };
    for (const auto& c : cases) {
        auto config = parse_kubeconfig(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_NE(config.error().message().find(c.message), std::string::npos)
            << c.text << "\n"
            << config.error().message();
        // Every refusal carries a position, whatever stage of reading it comes from.
        EXPECT_NE(config.error().message().find(" at line "), std::string::npos);
        for (std::string_view secret : {"s3cr3t", "1234567890", "1.5", "yes"}) {
            EXPECT_EQ(config.error().message().find(secret), std::string::npos)
                << config.error().message();
        }
    }
}

// Unknown top-level keys in mixed case, an unknown key beside an entry's name, repeated and
// unknown keys in a context, and a tagged token and an exec block inside a user's credentials.
constexpr const char* kFull = R"(apiVersion: v1
kind: Config
zeta: last
Alpha: [1, 2]
beta: {x: yes}
preferences: {}
clusters:
- name: one
  dropped: here
  cluster:
    server: https://10.0.0.1:6443
    certificate-authority-data: QUJD
    insecure-skip-tls-verify: true
    extensions: [{name: a}]
contexts:
- name: ctx
  context:
    cluster: one
    user: admin
    namespace: ''
    other: 1
    other: 2
users:
- name: admin
  user:
    token: !secret abc
    client-key-data: S0VZ
    exec: {command: aws, args: [eks, get-token], env: null}
current-context: ctx
)";

// Reading keeps unknown cluster and context keys in extra, and of two repeated keys it keeps the
// last. An empty namespace reads as an empty text rather than none, and a user's credentials read
// as one YamlValue whose tag survives.
TEST(KubeconfigRead, KeepsWhatTheModelDoesNotName) {
    KubeConfig config = parsed(kFull);
    EXPECT_EQ(config.api_version, "v1");
    ASSERT_EQ(config.clusters.size(), 1u);
    const ClusterData& cluster = config.clusters[0].cluster;
    EXPECT_EQ(cluster.server, "https://10.0.0.1:6443");
    EXPECT_EQ(cluster.certificate_authority_data, "QUJD");
    EXPECT_EQ(cluster.extra.at("insecure-skip-tls-verify"), YamlValue::boolean(true));
    ASSERT_EQ(config.contexts.size(), 1u);
    EXPECT_EQ(config.contexts[0].context.namespace_, std::optional<std::string>(""));
    EXPECT_EQ(config.contexts[0].context.extra.at("other"), YamlValue::integer(2));
    EXPECT_EQ(config.users[0].user.as_mapping()[0].second.kind(), YamlValue::Kind::Tagged);

    auto text = serialize_kubeconfig(config);
    ASSERT_TRUE(text);
    // Entry keys the model does not name are gone; the others come back after the named
    // ones, in byte order (upper case first); user mappings keep their own order.
    EXPECT_EQ(text->find("dropped"), std::string::npos);
    // Extra top-level keys are written after current-context in byte order; 'A' sorts before 'b',
    // which gives Alpha, beta, zeta.
    std::size_t current = text->find("current-context:");
    std::size_t alpha = text->find("\"Alpha\":");
    std::size_t beta = text->find("\"beta\":");
    std::size_t zeta = text->find("\"zeta\":");
    EXPECT_LT(current, alpha);
    EXPECT_LT(alpha, beta);
    EXPECT_LT(beta, zeta);
    // Named cluster fields come before extras, while token stays ahead of client-key-data because
    // the user's mapping keeps its read order.
    EXPECT_LT(text->find("certificate-authority-data"), text->find("\"extensions\""));
    EXPECT_LT(text->find("\"token\""), text->find("\"client-key-data\""));
    EXPECT_NE(text->find("namespace: \"\""), std::string::npos);
    round_trip(config);
}

// Every value is distinct and the keys come in another order than the model's, so a field filled
// from the wrong key changes the comparison.
TEST(KubeconfigRead, EachKeyFillsItsOwnField) {
    // Every value differs and the keys come in another order than the model's.
    KubeConfig config = parsed(R"(current-context: cur
users:
- user: u-data
  name: u-name
contexts:
- context: {namespace: ns, user: c-user, cluster: c-cluster}
  name: c-name
clusters:
- cluster: {certificate-authority-data: ca, server: srv}
  name: k-name
kind: knd
apiVersion: ver
)");
    KubeConfig expected;
    expected.api_version = "ver";
    expected.kind = "knd";
    expected.clusters.push_back({"k-name", {"srv", "ca", {}}});
    expected.contexts.push_back({"c-name", {"c-cluster", "c-user", "ns", {}}});
    expected.users.push_back({"u-name", YamlValue::text("u-data")});
    expected.current_context = "cur";
    EXPECT_EQ(config, expected);
}

// Each value would resolve to null, a boolean or a number, or would break the structure, if
// written plain. Placing it in every text field and in an extra key checks that the writer quotes
// it and the reader gives back the same text.
TEST(KubeconfigRead, TextFieldsKeepTheirTextAndAreQuotedOnWriting) {
    // Each value would be something else than a text to a YAML 1.1 reader.
    for (std::string value : {"null", "~", "true", "yes", "on", "0x1F", "1e3", "012", "1_000", "",
                              " lead", "a: b", "#x", "- y", "line\nbreak", "ünï"}) {
        KubeConfig config;
        config.current_context = value;
        config.clusters.push_back({value, {value, value, {{value, YamlValue::text(value)}}}});
        config.contexts.push_back({value, {value, value, value, {}}});
        config.users.push_back({value, YamlValue::text(value)});
        config.extra.emplace(value, YamlValue::text(value));
        KubeConfig back = round_trip(config);
        EXPECT_EQ(back.current_context, value);
    }
    // Read from plain scalars: text fields hold the text as written.
    KubeConfig config = parsed("current-context: 0x1F\nkind: null\napiVersion: 1e3\n");
    EXPECT_EQ(config.current_context, "0x1F");
    EXPECT_EQ(config.kind, "null");
    EXPECT_EQ(config.api_version, "1e3");
}

// The namespace is optional. The null forms empty, ~, null, Null and NULL give none, a quoted ''
// gives an empty text, and nULL, which is no null form, stays text. Each result must also survive
// a write and a read back.
TEST(KubeconfigRead, OptionalTexts) {
    struct Case {
        std::string value;
        std::optional<std::string> expected;
    } cases[] = {
        {"", std::nullopt},     {"~", std::nullopt},    {"null", std::nullopt},
        {"Null", std::nullopt}, {"NULL", std::nullopt}, {"''", ""},
        {"\"null\"", "null"},   {"nULL", "nULL"},       {"x", "x"},
    };
    for (const auto& c : cases) {
        KubeConfig config = parsed(
            "contexts:\n- name: a\n  context:\n    cluster: c\n    user: u\n"
            "    namespace: " +
            c.value + "\n");
        ASSERT_EQ(config.contexts.size(), 1u);
        EXPECT_EQ(config.contexts[0].context.namespace_, c.expected) << c.value;
        KubeConfig back = round_trip(config);
        EXPECT_EQ(back.contexts[0].context.namespace_, c.expected) << c.value;
    }
    // A list key with nothing after it reads as an empty list, while an explicit null for the same
    // key is refused by default, as the Errors cases show.
    EXPECT_TRUE(parsed("clusters:\n").clusters.empty());
}

// With NullLists::AsEmpty, all four null forms read as empty lists for clusters, contexts and
// users alike.
TEST(KubeconfigRead, KubectlOutputMayWriteEmptyListsAsNull) {
    for (std::string value : {"null", "~", "NULL", ""}) {
        auto config = parse_kubeconfig("clusters: " + value + "\ncontexts: " + value +
                                           "\nusers: " + value + "\nkind: Config\n",
                                       NullLists::AsEmpty);
        ASSERT_TRUE(config) << value;
        EXPECT_TRUE(config->clusters.empty() && config->contexts.empty() && config->users.empty());
    }
    // Only an unquoted null counts: a text or a mapping is still no list.
    for (std::string value : {"'null'", "{}", "x"}) {
        EXPECT_FALSE(parse_kubeconfig("users: " + value + "\n", NullLists::AsEmpty)) << value;
    }
}

// An alias reads as a full copy of what its anchor marks, whether a whole entry or a user's
// credentials. In `*k : 2` the space matters because a colon may be part of an alias name. The
// aliased key repeats zz, so its value 2 replaces the 1.
TEST(KubeconfigRead, AliasesReadAsCopies) {
    KubeConfig config = parsed(
        "clusters:\n- &c {name: a, cluster: {server: s}}\n- *c\n"
        "users:\n- {name: u, user: &cred {token: t}}\n- {name: v, user: *cred}\n"
        "&k zz: 1\n*k : 2\n");
    ASSERT_EQ(config.clusters.size(), 2u);
    EXPECT_EQ(config.clusters[1], config.clusters[0]);
    EXPECT_EQ(config.users[1].user, config.users[0].user);
    // An alias of a scalar key is that key: the later value replaces the earlier.
    EXPECT_EQ(config.extra.at("zz"), YamlValue::integer(2));
}

// Cluster data and credentials compare by content, whatever the entry names and key order. An
// integer 1 and a float 1.0 differ, and an absent certificate-authority-data differs from an empty
// one.
TEST(KubeconfigEquality, DataComparesByContent) {
    KubeConfig a = parsed(
        "clusters:\n- name: x\n  cluster: {server: s, b: 1, a: [1]}\n"
        "users:\n- {name: u, user: {token: t, user: v}}\n");
    KubeConfig b = parsed(
        "clusters:\n- name: y\n  cluster: {a: [1], server: s, b: 1}\n"
        "users:\n- {name: w, user: {user: v, token: t}}\n");
    EXPECT_EQ(a.clusters[0].cluster, b.clusters[0].cluster);
    EXPECT_EQ(a.users[0].user, b.users[0].user);
    KubeConfig c = parsed("clusters:\n- name: x\n  cluster: {server: s, b: 1.0, a: [1]}\n");
    EXPECT_NE(a.clusters[0].cluster, c.clusters[0].cluster);
    KubeConfig d = parsed(
        "clusters:\n- name: x\n  cluster: {server: s, b: 1, a: [1], "
        "certificate-authority-data: ''}\n");
    EXPECT_NE(a.clusters[0].cluster, d.clusters[0].cluster);
}

// Values of every kind inside a user's credentials must read back equal after writing, including
// tags, a sequence used as a key and a number past the 64-bit signed range. The mapping keeps key
// order, so index 0 is i, 1 is f and 6 is nan.
TEST(KubeconfigWrite, NumbersAndOtherValuesComeBackAsTheyWere) {
    KubeConfig config = parsed(
        "users:\n- name: u\n  user:\n    i: 0x1F\n    f: 1e3\n    g: 0.1\n    h: -1.5e-300\n"
        "    big: 18446744073709551615\n    inf: -.inf\n    nan: .nan\n    b: on\n    z: ~\n"
        "    t: !!binary aGk=\n    s: !local [a]\n    m: !local {a: 1}\n    ? [k]\n    : v\n");
    KubeConfig back = round_trip(config);
    const auto& user = back.users[0].user.as_mapping();
    // 0x1F comes back as the integer 31 and 1e3 as the float 1000. NaN is checked with isnan,
    // since as a double it never compares equal.
    EXPECT_EQ(user[0].second, YamlValue::integer(31));
    EXPECT_EQ(user[1].second, YamlValue::floating(1000));
    EXPECT_TRUE(std::isnan(user[6].second.as_float()));
}

// A document nested deep takes its indentation once for every item it holds: a few hundred
// kilobytes read would be tens of megabytes written. Writing stops at the bound.
TEST(KubeconfigWrite, WhatIsWrittenIsBounded) {
    // 200,000 items of two bytes each make about 400 KB of text, nested kYamlMaxDepth - 2 lists
    // deep under the key big so that the document still reads.
    std::string items;
    for (int i = 0; i < 200'000; ++i) {
        items += "a,";
    }
    std::string depth(kYamlMaxDepth - 2, '[');
    std::string closing(kYamlMaxDepth - 2, ']');
    KubeConfig config = parsed("big: " + depth + items + "a" + closing + "\n");
    // In block style each item's line carries the indentation of every enclosing list, so the
    // written size grows with depth times items and passes kMaxKubeconfigBytes. Writing stops with
    // an error instead of building that text.
    auto text = serialize_kubeconfig(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(),
              fmt::format("cannot write YAML: the text passes {} bytes", kMaxKubeconfigBytes));
    // A large document of few levels is written whole.
    KubeConfig wide;
    // A single scalar of half the byte bound nests only a few levels deep, so its written size
    // stays below the bound and it must round-trip whole.
    wide.users.push_back(
        {"u", value_of("{token: " + std::string(kMaxKubeconfigBytes / 2, 't') + "}")});
    round_trip(wide);
}

}  // namespace
}  // namespace qcli
