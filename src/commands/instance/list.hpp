#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli instance list`.
Status instance_list_command(InstanceCommands::List options);

}  // namespace qcli
