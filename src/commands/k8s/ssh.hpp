#pragma once

#include "commands/options.hpp"
#include "core/error.hpp"

namespace qcli {

// `qcli k8s ssh`.
Status k8s_ssh_command(K8sCommands::Ssh options);

}  // namespace qcli
