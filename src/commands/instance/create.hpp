#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli instance create`.
Status instance_create_command(InstanceCommands::Create options);

}  // namespace qcli
