#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli k8s info`.
Status k8s_info_command(K8sCommands::Info options);

}  // namespace qcli
