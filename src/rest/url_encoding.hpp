// Form encoding of the path and query values of request URLs.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

// The application/x-www-form-urlencoded byte serializer: A-Z a-z 0-9 * - . _ stay, a space
// becomes '+', every other byte becomes %XX with upper-case hex digits.
std::string form_urlencode(std::string_view text);
void append_form_urlencoded(std::string& out, std::string_view text);

}  // namespace qcli
