/*
 * Runs one command line: run_main parses the words, prints and returns any parse outcome that is
 * not a command, and otherwise hands the parsed Cli to dispatch. Dispatch walks the nested
 * variants with std::visit, one level per variant, until it reaches a leaf handler that receives
 * its options struct by move. Both the top-level `ssh` and `instance ssh` end in ssh_command with
 * their `args`.
 */
#include "cli/main.hpp"

#include "cli/parser.hpp"
#include "cli/signal_task.hpp"
#include "commands/instance/create.hpp"
#include "commands/instance/delete.hpp"
#include "commands/instance/info.hpp"
#include "commands/instance/list.hpp"
#include "commands/instance/list_types.hpp"
#include "commands/k8s/info.hpp"
#include "commands/k8s/list.hpp"
#include "commands/k8s/ssh.hpp"
#include "commands/k8s/update_kubeconfig.hpp"
#include "commands/ssh/ssh.hpp"

namespace qcli {

namespace {

// Merges lambdas into one visitor. The using-declaration brings every operator() into scope, so
// overload resolution picks the lambda whose parameter matches the active alternative.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

Status dispatch_instance(InstanceCommands command) {
    return std::visit(
        Overloaded{
            [](InstanceCommands::List& o) { return instance_list_command(std::move(o)); },
            [](InstanceCommands::Create& o) { return instance_create_command(std::move(o)); },
            [](InstanceCommands::Delete& o) { return instance_delete_command(std::move(o)); },
            [](InstanceCommands::Info& o) { return instance_info_command(std::move(o)); },
            [](InstanceCommands::ListTypes& o) {
                return instance_list_types_command(std::move(o));
            },
            [](InstanceCommands::Ssh& o) { return ssh_command(std::move(o.args)); },
        },
        command.command);
}

Status dispatch_k8s(K8sCommands command) {
    return std::visit(Overloaded{
                          [](K8sCommands::List& o) { return k8s_list_command(std::move(o)); },
                          [](K8sCommands::Info& o) { return k8s_info_command(std::move(o)); },
                          [](K8sCommands::Ssh& o) { return k8s_ssh_command(std::move(o)); },
                          [](K8sCommands::UpdateKubeconfig& o) {
                              return update_kubeconfig_command(std::move(o));
                          },
                      },
                      command.command);
}

// A variant alternative that has no lambda here makes the visit fail to compile.
Status dispatch(Commands command) {
    return std::visit(
        Overloaded{
            [](Commands::Ssh& c) { return ssh_command(std::move(c.args)); },
            [](Commands::Instance& c) { return dispatch_instance(std::move(c.command)); },
            [](Commands::K8s& c) { return dispatch_k8s(std::move(c.command)); },
        },
        command.command);
}

}  // namespace

Result<int> run_main(Runtime& runtime, std::vector<std::string> words) {
    // Started before parsing, so it is running whatever the parse outcome.
    spawn_signal_task(runtime);

    auto parsed = parse_command_line(std::move(words));
    if (!parsed) {
        // The status does not depend on whether the text could be written.
        (void)parsed.error().print();
        // Help requests also come back as errors; their kind decides the status.
        return parsed.error().exit_status();
    }
    if (!parsed->command) {
        // A successful parse that selected no command runs nothing and returns -1.
        return -1;
    }
    // A failing command's error leaves run_main here; only success reaches the 0.
    QCLI_TRY_STATUS(dispatch(std::move(*parsed->command)));
    return 0;
}

}  // namespace qcli
