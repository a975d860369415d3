// The checks the parser makes on raw command-line words, which are bytes until proven to
// be UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utf8_repair.hpp"  // is_valid_utf8

namespace qcli {

// The bytes with each maximal invalid sequence replaced by U+FFFD, for showing a word.
std::string lossy_utf8(std::string_view bytes);

// The code points of the lossy reading.
std::vector<char32_t> code_points(std::string_view bytes);

}  // namespace qcli
