#include "commands/k8s/ssh.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status k8s_ssh_command(K8sCommands::Ssh options) {
    (void)options;
    return not_available_yet("k8s ssh");
}

}  // namespace qcli
