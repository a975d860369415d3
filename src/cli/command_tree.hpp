// The declarative definition of everything a user can type after the program name: the
// commands with their about texts, and the arguments with their names, value names, help
// texts and the typed field each one fills. The parser and the help renderer read it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/value_parsers.hpp"

namespace qcli {

enum class ValueKind { Flag, Text, Int32, Price, StateFilter };

enum class ArgAction {
    Set,      // one value, the argument may appear once
    SetTrue,  // a flag: true when given, may appear once
    Append,   // every value, in the order given
};

// Reads `word` with the argument's value reader and stores the result in the field of the
// parsed command; a flag ignores the word.
using ArgStore = std::function<std::expected<void, ValueError>(Cli&, std::string_view word)>;

struct ArgDef {
    std::string id;
    std::optional<char> short_name;
    std::string long_name;  // empty for a positional
    std::string value_name;
    ValueKind kind = ValueKind::Text;
    ArgAction action = ArgAction::Set;
    bool required = false;
    std::optional<std::string> default_value;
    // Only the trailing lists: words beginning with '-' are values, and once the list has
    // its first word every remaining word belongs to it.
    bool allow_hyphen_values = false;
    bool trailing = false;
    // Ids of the arguments of the same command that may not be given together with this one.
    std::vector<std::string> conflicts_with;
    std::string help;
    ArgStore store;

    bool is_positional() const { return long_name.empty() && !short_name; }
    bool takes_value() const { return kind != ValueKind::Flag; }
};

struct CommandDef {
    std::string name;
    std::string about;
    bool subcommand_required = false;
    // Shows the command's help (as an error) when no further word is given.
    bool help_when_empty = false;
    // Every command but the `help` subcommand has `-h`/`--help`.
    bool has_help_option = true;
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;
    // Leaves only: the parsed value, every field at its not-given state.
    std::function<Commands()> make;

    const CommandDef* find_subcommand(std::string_view sub) const;
};

// The about text of `ssh`, which `instance ssh` shares.
inline constexpr const char* kSshAbout =
    "SSH into an instance by spot bid name, or interactively select an instance";
// The help of every `--json` flag.
inline constexpr const char* kJsonHelp = "Output JSON for automation";
// The help of every `--show` flag (`ssh`, `instance ssh`, `k8s ssh`).
inline constexpr const char* kShowHelp = "Show the raw SSH command instead of executing it";

// The whole tree, a new value at each call.
CommandDef build_command_tree();
// Appends the arguments shared by `ssh` and `instance ssh`.
CommandDef build_ssh_args(CommandDef command);

// --- Building blocks for the definitions ---------------------------------------------

namespace tree_detail {

template <typename Leaf, typename Variant>
struct IsAlternative;
template <typename Leaf, typename... Ts>
struct IsAlternative<Leaf, std::variant<Ts...>>
    : std::bool_constant<(std::is_same_v<Leaf, Ts> || ...)> {};

}  // namespace tree_detail

// The options of `Leaf` inside a parsed command made by `make_leaf`.
template <typename Leaf>
Leaf& leaf_of_command(Commands& commands) {
    if constexpr (std::is_same_v<Leaf, SshArgs>) {
        if (auto* top = std::get_if<Commands::Ssh>(&commands.command)) {
            return top->args;
        }
        return std::get<InstanceCommands::Ssh>(
                   std::get<Commands::Instance>(commands.command).command.command)
            .args;
    } else if constexpr (tree_detail::IsAlternative<Leaf,
                                                    decltype(InstanceCommands::command)>::value) {
        return std::get<Leaf>(std::get<Commands::Instance>(commands.command).command.command);
    } else {
        static_assert(tree_detail::IsAlternative<Leaf, decltype(K8sCommands::command)>::value);
        return std::get<Leaf>(std::get<Commands::K8s>(commands.command).command.command);
    }
}

// The options of `Leaf` inside a parsed command line; `Cli` itself for the top level's own
// arguments.
template <typename Leaf>
Leaf& leaf_of(Cli& cli) {
    if constexpr (std::is_same_v<Leaf, Cli>) {
        return cli;
    } else {
        return leaf_of_command<Leaf>(*cli.command);
    }
}

// A parsed command of the variant `Leaf` (`Commands::Ssh` for the top-level `ssh`).
template <typename Leaf>
Commands make_leaf() {
    if constexpr (std::is_same_v<Leaf, Commands::Ssh>) {
        return Commands{Commands::Ssh{}};
    } else if constexpr (tree_detail::IsAlternative<Leaf,
                                                    decltype(InstanceCommands::command)>::value) {
        return Commands{Commands::Instance{InstanceCommands{Leaf{}}}};
    } else {
        return Commands{Commands::K8s{K8sCommands{Leaf{}}}};
    }
}

// What the parser needs to know about a field type: its value kind, its action and how a
// read value goes in. The kind follows from the field, so a definition cannot read a value
// of one kind into a field of another.
template <typename Field>
struct FieldTraits;

template <>
struct FieldTraits<bool> {
    static constexpr ValueKind kind = ValueKind::Flag;
    static constexpr ArgAction action = ArgAction::SetTrue;
    static std::expected<void, ValueError> store(bool& field, std::string_view) {
        field = true;
        return {};
    }
};

template <typename Value, ValueKind Kind, auto Reader>
struct ReadTraits {
    static constexpr ValueKind kind = Kind;
    static constexpr ArgAction action = ArgAction::Set;
    template <typename Target>
    static std::expected<void, ValueError> store(Target& field, std::string_view word) {
        auto value = Reader(word);
        if (!value) {
            return std::unexpected(std::move(value).error());
        }
        field = std::move(*value);
        return {};
    }
};

template <>
struct FieldTraits<std::string> : ReadTraits<std::string, ValueKind::Text, parse_text> {};
template <>
struct FieldTraits<std::optional<std::string>>
    : ReadTraits<std::string, ValueKind::Text, parse_text> {};
template <>
struct FieldTraits<std::int32_t> : ReadTraits<std::int32_t, ValueKind::Int32, parse_i32> {};
template <>
struct FieldTraits<std::optional<std::int32_t>>
    : ReadTraits<std::int32_t, ValueKind::Int32, parse_i32> {};
template <>
struct FieldTraits<double> : ReadTraits<double, ValueKind::Price, parse_price_value> {};
template <>
struct FieldTraits<std::optional<StateFilter>>
    : ReadTraits<StateFilter, ValueKind::StateFilter, parse_state_filter> {};

template <>
struct FieldTraits<std::vector<std::string>> {
    static constexpr ValueKind kind = ValueKind::Text;
    static constexpr ArgAction action = ArgAction::Append;
    static std::expected<void, ValueError> store(std::vector<std::string>& field,
                                                 std::string_view word) {
        auto value = parse_text(word);
        if (!value) {
            return std::unexpected(std::move(value).error());
        }
        field.push_back(std::move(*value));
        return {};
    }
};

// An argument that fills `member` of `Leaf`; the caller completes names and texts.
template <typename Leaf, typename Field>
ArgDef arg_for(Field Leaf::*member, std::string id) {
    ArgDef arg;
    arg.id = std::move(id);
    arg.kind = FieldTraits<Field>::kind;
    arg.action = FieldTraits<Field>::action;
    arg.store = [member](Cli& cli, std::string_view word) {
        return FieldTraits<Field>::store(leaf_of<Leaf>(cli).*member, word);
    };
    return arg;
}

// The naming scheme: a long name is the id with hyphens for underscores, a value name the
// id in capitals.
std::string long_name_of(std::string_view id);
std::string value_name_of(std::string_view id);

// A positional argument (numbered by its place among the command's positionals).
template <typename Leaf, typename Field>
ArgDef positional(Field Leaf::*member, std::string id, std::string help) {
    ArgDef arg = arg_for(member, std::move(id));
    arg.value_name = value_name_of(arg.id);
    arg.help = std::move(help);
    if (arg.action == ArgAction::Append) {
        arg.allow_hyphen_values = true;
        arg.trailing = true;
    }
    return arg;
}

// An option or flag with a long name and an optional short letter.
template <typename Leaf, typename Field>
ArgDef option(Field Leaf::*member, std::string id, std::optional<char> short_name,
              std::string help) {
    ArgDef arg = arg_for(member, std::move(id));
    arg.long_name = long_name_of(arg.id);
    arg.short_name = short_name;
    if (arg.takes_value()) {
        arg.value_name = value_name_of(arg.id);
    }
    arg.help = std::move(help);
    return arg;
}

// A command without subcommands that parses into `Leaf`.
template <typename Leaf>
CommandDef leaf_command(std::string name) {
    CommandDef command;
    command.name = std::move(name);
    command.make = make_leaf<Leaf>;
    return command;
}

inline ArgDef required(ArgDef arg) {
    arg.required = true;
    return arg;
}

inline ArgDef conflicting_with(ArgDef arg, std::vector<std::string> ids) {
    arg.conflicts_with = std::move(ids);
    return arg;
}

inline ArgDef with_default(ArgDef arg, std::string value) {
    arg.default_value = std::move(value);
    return arg;
}

}  // namespace qcli
