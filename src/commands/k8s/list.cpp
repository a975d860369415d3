#include "commands/k8s/list.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status k8s_list_command(K8sCommands::List options) {
    (void)options;
    return not_available_yet("k8s list");
}

}  // namespace qcli
