// Putting `ssh` in place of the whole process, for a login or a remote command.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace qcli {

// Flushes standard output (and error), then replace_process(argv); returns only on failure,
// with "Failed to execute ssh: {os_error_text(code)}".
Error exec_ssh(const std::vector<std::string>& argv);

}  // namespace qcli
