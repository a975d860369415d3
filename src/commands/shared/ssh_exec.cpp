#include "commands/shared/ssh_exec.hpp"

#include "core/process.hpp"
#include "ui/output.hpp"

namespace qcli {

namespace {

// "Failed to execute ssh: {os_error_text(code)}"
Error ssh_exec_error(int os_error) {
    return Error("Failed to execute ssh: " + os_error_text(os_error));
}

}  // namespace

Error exec_ssh(const std::vector<std::string>& argv) {
    // The line announcing the login must be on the terminal before ssh owns it; a closed
    // output is no reason not to log in.
    (void)out().flush();
    (void)err().flush();
    return ssh_exec_error(replace_process(argv));
}

}  // namespace qcli
