#include "commands/k8s/update_kubeconfig.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status update_kubeconfig_command(K8sCommands::UpdateKubeconfig options) {
    (void)options;
    return not_available_yet("k8s update-kubeconfig");
}

}  // namespace qcli
