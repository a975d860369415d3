#include "commands/k8s/info.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status k8s_info_command(K8sCommands::Info options) {
    (void)options;
    return not_available_yet("k8s info");
}

}  // namespace qcli
