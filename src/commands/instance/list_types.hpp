#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli instance list-types`.
Status instance_list_types_command(InstanceCommands::ListTypes options);

}  // namespace qcli
