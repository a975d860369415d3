// Lower-casing as Unicode defines it by default (not the ASCII-only kind): every character
// takes its full lower-case mapping, and a capital sigma at the end of a word becomes the
// final small sigma.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

// Bytes that are no valid UTF-8 are kept as they are.
std::string to_lower_full(std::string_view text);

}  // namespace qcli
