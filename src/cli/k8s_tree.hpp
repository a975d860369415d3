// The subcommands of `k8s`.
#pragma once

#include "cli/command_tree.hpp"

namespace qcli {

// Appends `list`, `info`, `ssh` and `update-kubeconfig` to `command`.
CommandDef build_k8s_commands(CommandDef command);

}  // namespace qcli
