// Putting `ssh` in place of the whole process, for a login or a remote command.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace qcli {

// "Failed to execute ssh: {os_error_text(code)}"
Error ssh_exec_error(int os_error);

// Flushes standard output (and error), then replace_process(argv); returns only on failure,
// with ssh_exec_error of it.
Error exec_ssh(const std::vector<std::string>& argv);

}  // namespace qcli
