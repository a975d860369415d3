// Bodies in tests mark the place where a reading should stop with "‸": the expected line
// and column are where the marker stands, and the marker is removed before reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qcli::testing {

struct MarkedBody {
    std::string text;
    std::uint64_t line = 1;
    std::uint64_t column = 0;
};

inline MarkedBody marked(std::string_view body) {
    constexpr std::string_view marker = "\u2038";
    MarkedBody out;
    auto at = body.find(marker);
    if (at == std::string_view::npos) {
        out.text = std::string(body);
        return out;
    }
    out.text = std::string(body.substr(0, at)) + std::string(body.substr(at + marker.size()));
    for (std::size_t i = 0; i < at; ++i) {
        if (body[i] == '\n') {
            ++out.line;
            out.column = 0;
        } else {
            ++out.column;
        }
    }
    return out;
}

}  // namespace qcli::testing
