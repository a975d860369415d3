// Whether the parser's own help and error output is coloured, decided per target stream.
// Nothing else in the program follows these variables.
#pragma once

#include <optional>
#include <string>

namespace qcli {

struct ColorEnvironment {
    std::optional<std::string> no_color;
    std::optional<std::string> clicolor_force;
    std::optional<std::string> clicolor;
    std::optional<std::string> term;
    bool is_terminal = false;
};

bool color_wanted(const ColorEnvironment& env);

// Reads the process environment and tests `fd` for a terminal.
bool color_wanted_for_fd(int fd);

}  // namespace qcli
