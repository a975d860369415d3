// The parsed command line.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/options.hpp"

namespace qcli {

struct Commands {
    struct Ssh {
        SshArgs args;
    };
    struct Instance {
        InstanceCommands command;
    };
    struct K8s {
        K8sCommands command;
    };

    std::variant<Ssh, Instance, K8s> command;
};

struct Cli {
    // Absent when the words name none of our subcommands: the words are then handed on.
    std::optional<Commands> command;
    // The pass-through words; empty whenever `command` is present.
    std::vector<std::string> args;
};

}  // namespace qcli
