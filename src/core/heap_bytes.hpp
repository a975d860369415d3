// The memory a value holds outside itself: what its texts and lists have taken from the heap.
// A record read from a service can hold far more than its JSON took (an empty text in a list
// is three bytes of JSON and a whole std::string in memory), so a bound on what a listing
// gathers counts this, not only the bytes received.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qcli {

inline std::size_t heap_bytes(const std::string& text) {
    // A short text lives inside the object itself.
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

template <typename T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> std::size_t heap_bytes(const T&) {
    return 0;
}

template <typename T>
std::size_t heap_bytes(const std::optional<T>& value);
template <typename T>
std::size_t heap_bytes(const std::vector<T>& items);

template <typename T>
std::size_t heap_bytes(const std::optional<T>& value) {
    return value ? heap_bytes(*value) : 0;
}

template <typename T>
std::size_t heap_bytes(const std::vector<T>& items) {
    std::size_t bytes = items.capacity() * sizeof(T);
    for (const T& item : items) {
        bytes += heap_bytes(item);
    }
    return bytes;
}

}  // namespace qcli
