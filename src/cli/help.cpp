/*
 * Renders a command's help as styled text: the about line, the usage line, and then Commands,
 * Arguments and Options sections aligned into columns. Each Entry carries its label's plain-text
 * width, and write_section pads every help text to line up after the widest label in its section.
 * The `help` subcommand and the `-h`/`--help` option are added at render time rather than read
 * from the command's own lists.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "commands/options.hpp"

namespace qcli {

namespace {

struct Entry {
    StyledText label;
    std::size_t width = 0;  // every label is ASCII, so bytes are columns
    std::string help;
};

// `arg` as a positional: "[NAME]", "<NAME>" when required, with "..." for a list.
StyledText positional_label(const ArgDef& arg) {
    // For example, a value name "BID_NAME" gives "[BID_NAME]", or "<BID_NAME>" if required, and an
    // appending list named "ARGS" gives "[ARGS]...".
    std::string text = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.action == ArgAction::Append) {
        text += "...";
    }
    return StyledText().append(TextStyle::Placeholder, text);
}

StyledText option_label(const ArgDef& arg) {
    StyledText label;
    // Options without a short letter get four spaces, the width of "-x, ", so long names line up.
    if (arg.short_name) {
        label.append(TextStyle::Literal, std::string("-") + *arg.short_name);
        label.plain(", ");
    } else {
        label.plain("    ");
    }
    label.append(TextStyle::Literal, "--" + arg.long_name);
    if (arg.takes_value()) {
        label.plain(" ").append(TextStyle::Placeholder, "<" + arg.value_name + ">");
    }
    return label;
}

std::string help_text(const ArgDef& arg) {
    std::string text = arg.help;
    if (arg.kind == ValueKind::StateFilter) {
        std::string values;
        // The possible values are joined with ", " in the order state_filter_names returns them.
        for (const std::string& name : state_filter_names()) {
            values += values.empty() ? name : ", " + name;
        }
        text += " [possible values: " + values + "]";
    }
    // The default follows the possible values when both are present.
    if (arg.default_value) {
        text += " [default: " + *arg.default_value + "]";
    }
    return text;
}

void write_section(StyledText& out, std::string_view heading, const std::vector<Entry>& entries) {
    std::size_t width = 0;
    for (const Entry& entry : entries) {
        width = std::max(width, entry.width);
    }
    out.plain("\n\n").append(TextStyle::Header, std::string(heading) + ":");
    for (const Entry& entry : entries) {
        out.plain("\n  ").append(entry.label);
        // The padding is the widest label minus this label plus two. For example, with a widest
        // label of 10 and this one 6, 6 spaces follow, so the help starts two columns after the
        // widest label. Because `width` is the maximum, this never underflows.
        out.plain(std::string(width - entry.width + 2, ' ')).plain(entry.help);
    }
}

}  // namespace

const ArgDef& help_option() {
    // Built once on first use; the returned reference stays valid for the life of the program.
    static const ArgDef help = [] {
        ArgDef arg;
        arg.id = "help";
        arg.long_name = "help";
        arg.short_name = 'h';
        arg.kind = ValueKind::Flag;
        arg.action = ArgAction::SetTrue;
        arg.help = "Print help";
        return arg;
    }();
    return help;
}

CommandDef help_subcommand() {
    CommandDef help;
    help.name = "help";
    help.about = "Print this message or the help of the given subcommand(s)";
    help.has_help_option = false;
    // With no long or short name this is a positional list, shown as "[COMMAND]...". It has no
    // `store`.
    ArgDef names;
    names.id = "command";
    names.value_name = "COMMAND";
    names.action = ArgAction::Append;
    names.help = "Print help for the subcommand(s)";
    help.args.push_back(std::move(names));
    return help;
}

StyledText arg_display(const ArgDef& arg) {
    if (arg.is_positional()) {
        return positional_label(arg);
    }
    StyledText text;
    if (!arg.long_name.empty()) {
        text.append(TextStyle::Literal, "--" + arg.long_name);
    } else {
        // Reached only for a non-positional argument with no long name, which by is_positional
        // must have a short letter.
        text.append(TextStyle::Literal, std::string("-") + *arg.short_name);
    }
    if (arg.takes_value()) {
        text.plain(" ").append(TextStyle::Placeholder, "<" + arg.value_name + ">");
    }
    return text;
}

StyledText usage_line(const CommandDef& command, std::string_view path) {
    StyledText usage;
    usage.append(TextStyle::Header, "Usage:").plain(" ").append(TextStyle::Literal, path);
    // "[OPTIONS]" stands for every optional non-positional argument, while required ones are
    // spelled out one by one. The help option is not in `args`, so it alone does not add
    // "[OPTIONS]".
    bool optional_options =
        std::any_of(command.args.begin(), command.args.end(),
                    [](const auto& a) { return !a.is_positional() && !a.required; });
    if (optional_options) {
        usage.plain(" ").append(TextStyle::Placeholder, "[OPTIONS]");
    }
    for (const ArgDef& arg : command.args) {
        if (!arg.is_positional() && arg.required) {
            usage.plain(" ").append(arg_display(arg));
        }
    }
    for (const ArgDef& arg : command.args) {
        if (arg.is_positional()) {
            usage.plain(" ").append(positional_label(arg));
        }
    }
    if (!command.subcommands.empty()) {
        usage.plain(" ").append(TextStyle::Placeholder,
                                command.subcommand_required ? "<COMMAND>" : "[COMMAND]");
    }
    return usage;
}

StyledText render_help(const CommandDef& command, std::string_view path) {
    StyledText out;
    out.plain(command.about).plain("\n\n").append(usage_line(command, path));

    if (!command.subcommands.empty()) {
        std::vector<Entry> entries;
        auto add = [&entries](const CommandDef& sub) {
            // Command names are plain text, so their byte length is their column width.
            entries.push_back(Entry{StyledText().append(TextStyle::Literal, sub.name),
                                    sub.name.size(), sub.about});
        };
        for (const CommandDef& sub : command.subcommands) {
            add(sub);
        }
        // The `help` subcommand is always listed last among the commands.
        add(help_subcommand());
        write_section(out, "Commands", entries);
    }

    std::vector<Entry> positionals;
    std::vector<Entry> options;
    for (const ArgDef& arg : command.args) {
        StyledText label = arg.is_positional() ? positional_label(arg) : option_label(arg);
        // The width is measured on the plain text so that styling does not count towards
        // alignment.
        std::size_t width = label.plain_text().size();
        (arg.is_positional() ? positionals : options)
            .push_back(Entry{std::move(label), width, help_text(arg)});
    }
    if (command.has_help_option) {
        StyledText label = option_label(help_option());
        std::size_t width = label.plain_text().size();
        // Added last, so `-h, --help` always closes the Options section when the command has it.
        options.push_back(Entry{std::move(label), width, help_option().help});
    }
    if (!positionals.empty()) {
        write_section(out, "Arguments", positionals);
    }
    if (!options.empty()) {
        write_section(out, "Options", options);
    }
    out.plain("\n");
    return out;
}

}  // namespace qcli
