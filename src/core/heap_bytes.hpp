// The memory a text holds outside itself. A record read from a service can hold far more
// than its JSON took (an empty text is two bytes of JSON and a whole std::string in memory),
// so what a command's readings are charged counts this, not only the bytes received.
#pragma once

#include <cstddef>
#include <string>

namespace qcli {

inline std::size_t heap_bytes(const std::string& text) {
    // A short text lives inside the object itself.
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

}  // namespace qcli
