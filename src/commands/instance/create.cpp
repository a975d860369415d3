#include "commands/instance/create.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status instance_create_command(InstanceCommands::Create options) {
    (void)options;
    return not_available_yet("instance create");
}

}  // namespace qcli
