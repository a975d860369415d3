// Text from outside (response bodies, environment values) as UTF-8: split into valid runs
// and ill-formed sequences, each ill-formed sequence being a maximal subpart (the Unicode
// "best practice" that decoders of the WHATWG Encoding Standard follow).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

struct Utf8Chunk {
    std::string_view valid;    // well-formed UTF-8, possibly empty
    std::string_view invalid;  // one ill-formed sequence (1 to 3 bytes), empty at the end
};

// Calls fn(Utf8Chunk) for each chunk in order; the chunks cover `bytes` exactly.
template <typename F>
void for_each_utf8_chunk(std::string_view bytes, F&& fn);

// The length of the ill-formed sequence at bytes[0], or 0 when a well-formed character
// starts there. `bytes` must not be empty.
std::size_t utf8_invalid_length(std::string_view bytes);
std::size_t utf8_sequence_length(unsigned char lead);

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence replaced by U+FFFD; the result is given exactly the room it
// needs.
std::string to_utf8_lossy(std::string&& bytes);
// The size of to_utf8_lossy(bytes).
std::size_t utf8_lossy_size(std::string_view bytes);
// to_utf8_lossy(bytes) for bytes that are not valid UTF-8, its size known already.
std::string utf8_lossy_copy(std::string_view bytes, std::size_t size);

template <typename F>
void for_each_utf8_chunk(std::string_view bytes, F&& fn) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = utf8_invalid_length(bytes.substr(i));
        if (bad == 0) {
            i += utf8_sequence_length(static_cast<unsigned char>(bytes[i]));
            continue;
        }
        fn(Utf8Chunk{bytes.substr(start, i - start), bytes.substr(i, bad)});
        i += bad;
        start = i;
    }
    if (start < bytes.size()) {
        fn(Utf8Chunk{bytes.substr(start), {}});
    }
}

}  // namespace qcli
