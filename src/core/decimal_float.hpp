// Reading a whole text as a 64-bit float in the usual decimal syntax.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qcli {

// An optional sign, then digits with at most one point and an optional exponent, or inf,
// infinity, nan in any letter case; nothing else, not even blanks. Correctly rounded, beyond
// the range to an infinity, below it to zero. The error is the reason alone.
std::expected<double, std::string> read_decimal_float(std::string_view text);

}  // namespace qcli
