#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli instance info`.
Status instance_info_command(InstanceCommands::Info options);

}  // namespace qcli
