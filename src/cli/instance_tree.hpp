// The subcommands of `instance`.
#pragma once

#include "cli/command_tree.hpp"

namespace qcli {

// Appends `list`, `create`, `delete`, `info`, `list-types` and `ssh` to `command`.
CommandDef build_instance_commands(CommandDef command);

}  // namespace qcli
