// The parsed options of every command: plain values, filled by the command-line parser
// and moved into the one command function that runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qcli {

// The values of `instance list --state`, in the order of matching and of help.
enum class StateFilter {
    Allocated,
    Pending,
    Open,
    Starting,
    Running,
    Paused,
    Preempting,
    Completed,
    Failed,
    Cancelled,
};

// The names the user types, in order.
std::vector<std::string> state_filter_names();
// The status text sent to the service for a filter, nothing for no filter.
std::optional<std::string_view> status_query_text(std::optional<StateFilter> value);

// The options shared by `ssh` and `instance ssh`.
struct SshArgs {
    std::optional<std::string> bid_name;
    std::optional<std::int32_t> node;
    bool show = false;
    bool no_wait = false;
    std::vector<std::string> command;

    bool operator==(const SshArgs&) const = default;
};

struct InstanceCommands {
    struct List {
        bool all = false;
        std::optional<StateFilter> state;
        std::optional<std::int32_t> limit;
        bool json = false;
        bool operator==(const List&) const = default;
    };
    struct Create {
        std::string instance_type;
        std::string region;
        std::optional<std::string> name;
        double max_price_per_hour = 0.0;
        std::int32_t num_instances = 1;
        std::optional<std::string> project;
        std::optional<std::string> k8s;
        bool wait = false;
        bool dry_run = false;
        bool watch = false;
        bool json = false;
        bool operator==(const Create&) const = default;
    };
    struct Delete {
        std::optional<std::string> bid_name;
        bool yes = false;
        bool all = false;
        std::optional<std::string> name_pattern;
        bool operator==(const Delete&) const = default;
    };
    struct Info {
        std::optional<std::string> bid_name;
        bool json = false;
        bool operator==(const Info&) const = default;
    };
    struct ListTypes {
        std::optional<std::string> region;
        bool verbose = false;
        bool json = false;
        bool operator==(const ListTypes&) const = default;
    };
    struct Ssh {
        SshArgs args;
        bool operator==(const Ssh&) const = default;
    };

    std::variant<List, Create, Delete, Info, ListTypes, Ssh> command;
    bool operator==(const InstanceCommands&) const = default;
};

struct K8sCommands {
    struct List {
        bool all = false;
        bool json = false;
        bool operator==(const List&) const = default;
    };
    struct Info {
        std::optional<std::string> cluster;
        bool json = false;
        bool operator==(const Info&) const = default;
    };
    struct Ssh {
        std::optional<std::string> cluster;
        bool show = false;
        std::optional<std::string> identity;
        std::vector<std::string> command;
        bool operator==(const Ssh&) const = default;
    };
    struct UpdateKubeconfig {
        std::optional<std::string> cluster;
        std::optional<std::string> identity;
        bool yes = false;
        bool no_backup = false;
        bool skip_validation = false;
        bool operator==(const UpdateKubeconfig&) const = default;
    };

    std::variant<List, Info, Ssh, UpdateKubeconfig> command;
    bool operator==(const K8sCommands&) const = default;
};

}  // namespace qcli
