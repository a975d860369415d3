/*
 * Builds the argument list for each kind of ssh run and replaces the process with ssh. Every list
 * starts with "ssh" and names the host through ssh_destination, so kSshUser is the only login
 * user. add_identity puts "-i" before the destination because ssh reads its options only up to
 * there. exec_ssh flushes both output streams first.
 */
#include "commands/shared/ssh_client.hpp"

#include "core/process.hpp"
#include "ui/output.hpp"

namespace qcli {

namespace {

// "-i {identity}" when there is one, nothing otherwise.
void add_identity(std::vector<std::string>& argv, const std::optional<std::string>& identity) {
    // No identity adds nothing, which leaves the choice of key to ssh's own configuration.
    if (identity) {
        argv.insert(argv.end(), {"-i", *identity});
    }
}

void add_words(std::vector<std::string>& argv, const std::vector<std::string>& words) {
    // Each word becomes its own argument after the destination, where ssh takes the words as the
    // remote command.
    argv.insert(argv.end(), words.begin(), words.end());
}

// "Failed to execute ssh: {os_error_text(code)}"
Error ssh_exec_error(int os_error) {
    return Error("Failed to execute ssh: " + os_error_text(os_error));
}

}  // namespace

std::string ssh_destination(std::string_view host) {
    std::string destination(kSshUser);
    destination += '@';
    destination += host;
    return destination;
}

std::vector<std::string> ssh_probe_argv(std::string_view host) {
    // BatchMode makes ssh fail rather than prompt, and `true` exits 0, so the exit status shows
    // only whether the login worked.
    return {"ssh",
            "-o",
            "ConnectTimeout=5",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "BatchMode=yes",
            ssh_destination(host),
            "true"};
}

std::vector<std::string> ssh_login_argv(std::string_view host) {
    return {"ssh", ssh_destination(host)};
}

std::vector<std::string> ssh_remote_command_argv(std::string_view host,
                                                 const std::vector<std::string>& words) {
    std::vector<std::string> argv = ssh_login_argv(host);
    add_words(argv, words);
    return argv;
}

std::vector<std::string> control_node_ssh_argv(std::string_view kube_host,
                                               const std::optional<std::string>& identity,
                                               const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"ssh"};
    add_identity(argv, identity);
    argv.push_back(ssh_destination(kube_host));
    add_words(argv, words);
    return argv;
}

std::vector<std::string> kubeconfig_fetch_argv(std::string_view kube_host,
                                               const std::optional<std::string>& identity) {
    std::vector<std::string> argv = {"ssh"};
    add_identity(argv, identity);
    // accept-new stores a host key it has not seen before and refuses a changed one. The remote
    // side reads the file, and ssh passes it to standard output.
    argv.insert(argv.end(), {"-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                             ssh_destination(kube_host), "cat", "~/.kube/config"});
    return argv;
}

Error exec_ssh(const std::vector<std::string>& argv) {
    // The line announcing the login must be on the terminal before ssh owns it; a closed
    // output is no reason not to log in.
    (void)out().flush();
    (void)err().flush();
    return ssh_exec_error(replace_process(argv));
}

}  // namespace qcli
