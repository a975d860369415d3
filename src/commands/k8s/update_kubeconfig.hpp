#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli k8s update-kubeconfig`.
Status update_kubeconfig_command(K8sCommands::UpdateKubeconfig options);

}  // namespace qcli
