#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace qcli {

// The main function of one run() call: starts the signal task, parses the words and runs
// exactly one command. Returns 0 (success or help), 2 (any other parse outcome), -1 (no
// known subcommand: the words belong to the sibling program) or the command's error.
Result<int> run_main(Runtime& runtime, std::vector<std::string> words);

}  // namespace qcli
