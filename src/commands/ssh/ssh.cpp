#include "commands/ssh/ssh.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status ssh_command(SshArgs options) {
    (void)options;
    return not_available_yet("ssh");
}

}  // namespace qcli
