#include "commands/instance/list_types.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status instance_list_types_command(InstanceCommands::ListTypes options) {
    (void)options;
    return not_available_yet("instance list-types");
}

}  // namespace qcli
