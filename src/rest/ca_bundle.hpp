// The root certificates that every TLS connection is verified against, compiled in from the
// distribution's bundle at build time (PEM text).
#pragma once

#include <string_view>

namespace qcli {

std::string_view ca_bundle_data();

}  // namespace qcli
