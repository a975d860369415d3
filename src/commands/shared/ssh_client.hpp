// Everything qcli asks of OpenSSH's `ssh`, in one place: the user it logs in as, the argument
// list of each kind of run (program name first, found through PATH, never through a shell) and
// the replacement of the process by it. Host keys, agents and the rest of ssh's configuration
// are left to ssh and its user, except where a run below sets an option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qcli {

// Every machine of the service, a bid's node or a cluster's control node, is logged in to as
// this user.
inline constexpr std::string_view kSshUser = "ubuntu";

// "ubuntu@{host}".
std::string ssh_destination(std::string_view host);

// The readiness probe of a bid's node: 5 seconds to connect, any host key accepted, never a
// question to the user (it fails instead), and `true` run when the login succeeds.
std::vector<std::string> ssh_probe_argv(std::string_view host);

// An interactive login to a bid's node.
std::vector<std::string> ssh_login_argv(std::string_view host);

// A command on a bid's node, each word one argument as the user typed it.
std::vector<std::string> ssh_remote_command_argv(std::string_view host,
                                                 const std::vector<std::string>& words);

// A login to a cluster's control node, or a command there when there are words: "-i" and the
// identity file first when there is one.
std::vector<std::string> control_node_ssh_argv(std::string_view kube_host,
                                               const std::optional<std::string>& identity,
                                               const std::vector<std::string>& words);

// The control node's kubeconfig written to standard output: the identity file as above, a host
// key seen for the first time accepted (a changed one refused), 10 seconds to connect.
std::vector<std::string> kubeconfig_fetch_argv(std::string_view kube_host,
                                               const std::optional<std::string>& identity);

// Flushes standard output (and error), then replace_process(argv); returns only on failure,
// with "Failed to execute ssh: {os_error_text(code)}".
Error exec_ssh(const std::vector<std::string>& argv);

}  // namespace qcli
