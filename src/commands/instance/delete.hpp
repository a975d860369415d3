#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli instance delete`.
Status instance_delete_command(InstanceCommands::Delete options);

}  // namespace qcli
