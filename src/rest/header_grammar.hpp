// The grammar of HTTP header fields, both ways: what a request header may hold, and how the
// field lines of a response read.
#pragma once

#include <string_view>
#include <vector>

#include "rest/http_client.hpp"

namespace qcli {

// A token: one or more of the letters, digits and "!#$%&'*+-.^_`|~".
bool valid_header_name(std::string_view name);

// Field values may hold visible ASCII, blanks, tabs and bytes from 0x80 up; a CR or LF
// would end the header and start another of the sender's choosing.
bool valid_header_value(std::string_view value);

// Takes one field line of a response, without its line break, into `headers`: "Name: value"
// with the blanks around the value dropped, or a folded line (one that starts with a blank)
// continuing the previous value. A line that is neither is left out, never fatal.
void add_header_field(std::vector<HttpHeader>& headers, std::string_view line);

}  // namespace qcli
