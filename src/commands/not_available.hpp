#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qcli {

// The answer of a command that this build does not carry yet.
inline Status not_available_yet(std::string_view command) {
    return fail("'qcli " + std::string(command) + "' is not available yet");
}

}  // namespace qcli
