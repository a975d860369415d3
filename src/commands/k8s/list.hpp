#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli k8s list`.
Status k8s_list_command(K8sCommands::List options);

}  // namespace qcli
