#include "commands/shared/ssh_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qcli {
namespace {

using Argv = std::vector<std::string>;

// The argument lists are what OpenSSH is promised, to the byte. A user's word that looks like
// an option must come after the destination, where ssh takes it as part of the remote command.
TEST(SshClient, EveryKindOfRunHasItsArgumentList) {
    const std::optional<std::string> no_identity;
    const std::optional<std::string> identity = "/keys/my key";
    struct Case {
        const char* run;
        Argv argv;
        Argv expected;
    } cases[] = {
        {"probe",
         ssh_probe_argv("10.0.0.5"),
         {"ssh", "-o", "ConnectTimeout=5", "-o", "StrictHostKeyChecking=no", "-o", "BatchMode=yes",
          "ubuntu@10.0.0.5", "true"}},
        {"login", ssh_login_argv("h"), {"ssh", "ubuntu@h"}},
        {"remote command",
         ssh_remote_command_argv("h", {"echo", "a b", "-o"}),
         {"ssh", "ubuntu@h", "echo", "a b", "-o"}},
        {"control-node login", control_node_ssh_argv("k", no_identity, {}), {"ssh", "ubuntu@k"}},
        {"control-node command with identity",
         control_node_ssh_argv("k", identity, {"ls", "-la"}),
         {"ssh", "-i", "/keys/my key", "ubuntu@k", "ls", "-la"}},
        {"kubeconfig fetch",
         kubeconfig_fetch_argv("k", no_identity),
         {"ssh", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "ubuntu@k",
          "cat", "~/.kube/config"}},
        {"kubeconfig fetch with identity",
         kubeconfig_fetch_argv("k", identity),
         {"ssh", "-i", "/keys/my key", "-o", "StrictHostKeyChecking=accept-new", "-o",
          "ConnectTimeout=10", "ubuntu@k", "cat", "~/.kube/config"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.argv, c.expected) << c.run;
    }
}

}  // namespace
}  // namespace qcli
