// What a success response's Content-Type says about reading its body.
#pragma once

#include <string>
#include <string_view>

#include "rest/http_client.hpp"

namespace qcli {

struct ContentKind {
    enum class Kind { Json, Text, Unsupported };
    Kind kind = Kind::Unsupported;
    std::string unsupported;  // the Content-Type text, for Unsupported only

    bool operator==(const ContentKind&) const = default;
};

// Byte for byte and case-sensitive, parameters kept: "application…json…" is Json,
// "text/plain…" is Text, anything else Unsupported.
ContentKind classify_content_type(std::string_view content_type);

// The first Content-Type of `response` when every byte of it is TAB or visible ASCII/blank,
// otherwise "application/octet-stream".
std::string_view response_content_type(const HttpResponse& response);

}  // namespace qcli
