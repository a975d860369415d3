#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli ssh`.
Status ssh_command(SshArgs options);

}  // namespace qcli
