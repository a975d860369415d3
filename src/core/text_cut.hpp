// Long texts from outside shown in part: the start of the text and a note that says where it
// was cut, so that a reader never takes the part for the whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

// "... [{what} cut at {at} bytes]", what follows the kept start of a cut text.
std::string cut_note(std::string_view what, std::size_t at);

// `text` itself when it holds at most `max_bytes`; otherwise its first `max_bytes` bytes
// (fewer when the last character would be split) followed by cut_note(what, max_bytes).
std::string cut_text(std::string_view text, std::size_t max_bytes, std::string_view what);

}  // namespace qcli
