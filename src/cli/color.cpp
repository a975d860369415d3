/*
 * Decides whether the parser colours its help and error output, from four environment variables
 * and whether the target stream is a terminal; color_wanted_for_fd gathers these facts and
 * color_wanted applies them.
 */
#include "cli/color.hpp"

#include <unistd.h>

#include <cstdlib>

namespace qcli {

// Precedence is as follows: a non-empty NO_COLOR disables colour; otherwise any CLICOLOR_FORCE
// other than "0" forces it on, even off a terminal; otherwise CLICOLOR "0" disables it; otherwise
// colour needs a terminal with TERM set and not "dumb". An empty NO_COLOR is ignored.
bool color_wanted(const ColorEnvironment& env) {
    if (env.no_color && !env.no_color->empty()) {
        return false;
    }
    if (env.clicolor_force && *env.clicolor_force != "0") {
        return true;
    }
    if (env.clicolor && *env.clicolor == "0") {
        return false;
    }
    return env.is_terminal && env.term && *env.term != "dumb";
}

namespace {

std::optional<std::string> env_value(const char* name) {
    // Only read, never written, by this program; the host may change it between calls.
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The value is copied into a std::string at once, so later environment changes do not alter
    // it.
    return std::string(value);
}

}  // namespace

bool color_wanted_for_fd(int fd) {
    ColorEnvironment env;
    env.no_color = env_value("NO_COLOR");
    env.clicolor_force = env_value("CLICOLOR_FORCE");
    env.clicolor = env_value("CLICOLOR");
    env.term = env_value("TERM");
    env.is_terminal = ::isatty(fd) == 1;
    return color_wanted(env);
}

}  // namespace qcli
