// Help and usage texts rendered from the command tree, in the layout of modern
// command-line tools: about, usage, then the Commands, Arguments and Options groups.
#pragma once

#include <string_view>

#include "cli/command_tree.hpp"
#include "cli/styled_text.hpp"

namespace qcli {

// The `-h`/`--help` option that every command has besides its own arguments.
const ArgDef& help_option();

// The `help` subcommand of each command that has subcommands.
CommandDef help_subcommand();

// How an argument is named in messages: "--node <NODE>", "--json", "[BID_NAME]".
StyledText arg_display(const ArgDef& arg);

// "Usage: " and the command's usage; `path` is the program name and the subcommand names.
StyledText usage_line(const CommandDef& command, std::string_view path);

// The complete help of `command`, ending with a line break.
StyledText render_help(const CommandDef& command, std::string_view path);

}  // namespace qcli
