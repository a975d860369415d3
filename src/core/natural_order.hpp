// The order in which people read names that hold numbers: node-2 before node-10.
#pragma once

#include <compare>
#include <string_view>

namespace qcli {

// Compares two UTF-8 texts character by character. White space (the Unicode White_Space set)
// is skipped outside runs of ASCII digits; two runs of digits compare by value, except that a
// run beginning with 0 on either side compares digit by digit from the left (a01 < a1,
// a001 < a01); any other two characters compare by code point. Texts that differ only in
// white space between non-digits are equivalent. Linear, never allocates, never fails.
std::weak_ordering natural_cmp(std::string_view left, std::string_view right);

}  // namespace qcli
