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
        bool operator==(const Ssh&) const = default;
    };
    struct Instance {
        InstanceCommands command;
        bool operator==(const Instance&) const = default;
    };
    struct K8s {
        K8sCommands command;
        bool operator==(const K8s&) const = default;
    };

    std::variant<Ssh, Instance, K8s> command;
    bool operator==(const Commands&) const = default;
};

struct Cli {
    // Absent when the words name none of our subcommands: the words are then handed on.
    std::optional<Commands> command;
    // The pass-through words; empty whenever `command` is present.
    std::vector<std::string> args;
    bool operator==(const Cli&) const = default;
};

}  // namespace qcli
