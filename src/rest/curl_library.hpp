// libcurl is opened when the transport is first used, not linked: a command that never
// talks to the service (help, a parse error, words handed on to another program) does not
// pay for loading and relocating libcurl and the dozens of libraries it pulls in. The
// curl_* functions the transport calls are defined in curl_library.cpp and forward there.
#pragma once

#include "core/error.hpp"

namespace qcli {

// Opens libcurl unless it is open already; fails with what the dynamic loader said when the
// library or one of the functions used cannot be found. Safe from any thread.
Status load_curl_library();

}  // namespace qcli
