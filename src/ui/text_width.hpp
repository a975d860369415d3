// How wide a text is on a terminal, and how texts from outside are made harmless before they
// reach one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

// Terminal columns: East Asian wide and fullwidth characters take two, combining marks,
// zero-width and control characters none, ANSI escape sequences none; a byte that is not
// valid UTF-8 takes one (the terminal shows a replacement character for it).
std::size_t display_width(std::string_view text);

// For names and other texts that the service sends: every control character (C0, DEL, C1;
// ESC among them), every bidirectional embedding, override and isolate (U+202A to U+202E,
// U+2066 to U+2069) and every byte that is not valid UTF-8 becomes U+FFFD, so such a text
// can neither move the cursor, change colours nor reorder what is printed around it in a
// table or a prompt.
std::string sanitize_service_text(std::string_view text);

// The same for a whole message or printed line, which may run over several lines: line
// breaks and tabs stay, and so does a carriage return directly before a line break (a child's
// error output may end its lines that way); every other control character is replaced.
std::string sanitize_message_text(std::string_view text);

// The last line of defence of the table and the prompts, whose texts mix our own colours with
// service texts: colour sequences (ESC "[" digits and semicolons "m") stay, every other
// control character (bidirectional ones included) and invalid byte becomes U+FFFD.
std::string keep_only_colour_escapes(std::string_view text);

}  // namespace qcli
