#include "commands/instance/delete.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status instance_delete_command(InstanceCommands::Delete options) {
    (void)options;
    return not_available_yet("instance delete");
}

}  // namespace qcli
