#include "commands/instance/info.hpp"

#include "commands/not_available.hpp"

namespace qcli {

Status instance_info_command(InstanceCommands::Info options) {
    (void)options;
    return not_available_yet("instance info");
}

}  // namespace qcli
