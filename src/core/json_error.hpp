// The failure of a JSON reading: a message and the place where the reader stood.
#pragma once

#include <cstdint>
#include <string>

namespace qcli {

struct JsonError {
    std::string message;
    // Counted from 1; 0 (with column 0) for an error made without a reading.
    std::uint64_t line = 0;
    // Bytes of that line the reader had consumed.
    std::uint64_t column = 0;

    bool operator==(const JsonError&) const = default;
};

// "Error(\"message\", line: L, column: C)".
std::string debug_text(const JsonError& error);

}  // namespace qcli
