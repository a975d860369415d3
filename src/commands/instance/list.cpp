#include "commands/instance/list.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status instance_list_command(InstanceCommands::List options) {
    (void)options;
    return not_available_yet("instance list");
}

}  // namespace qcli
