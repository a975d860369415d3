/*
 * Finds ill-formed UTF-8 as maximal subparts, checks whole strings, and replaces each ill-formed
 * sequence with a three-byte replacement character. utf8_sequence_length and utf8_invalid_length
 * drive for_each_utf8_chunk in the header. to_utf8_lossy validates first and hands its argument
 * back unchanged when nothing is wrong. Otherwise it sizes the output with one chunk pass and
 * fills it with a second.
 */
#include "core/utf8_repair.hpp"

namespace qcli {

// 0 marks a byte that cannot start a character: a continuation byte, C0, C1, or F5 and above.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Two examples. E0 9F 80 gives 1, because after E0 the second byte must lie in A0 to BF. E2 82
// followed by a space gives 2, because the lead and its one valid continuation form a single
// maximal subpart.
std::size_t utf8_invalid_length(std::string_view bytes) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = utf8_sequence_length(lead);
    if (length == 1) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    // The range of the second byte depends on the lead (no overlongs, no surrogates,
    // nothing above U+10FFFF); later bytes are plain continuation bytes.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    switch (lead) {
        case 0xE0:
            low = 0xA0;
            break;
        case 0xED:
            high = 0x9F;
            break;
        case 0xF0:
            low = 0x90;
            break;
        case 0xF4:
            high = 0x8F;
            break;
        default:
            break;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // When the input ends mid-sequence, the bytes seen so far form one ill-formed sequence.
        if (k >= bytes.size()) {
            return k;
        }
        auto c = static_cast<unsigned char>(bytes[k]);
        bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) {
            return k;
        }
    }
    return 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (utf8_invalid_length(bytes.substr(i)) != 0) {
            return false;
        }
        // Advancing by the full length is possible because utf8_invalid_length returned 0, which
        // means all of those bytes were present and checked.
        i += utf8_sequence_length(c);
    }
    return true;
}

std::size_t utf8_lossy_size(std::string_view bytes) {
    std::size_t size = 0;
    for_each_utf8_chunk(bytes, [&](const Utf8Chunk& chunk) {
        // Each ill-formed sequence costs the three bytes of one replacement character, whatever
        // its length, matching what utf8_lossy_copy appends.
        size += chunk.valid.size() + (chunk.invalid.empty() ? 0 : 3);
    });
    return size;
}

std::string utf8_lossy_copy(std::string_view bytes, std::size_t size) {
    std::string out;
    out.reserve(size);
    for_each_utf8_chunk(bytes, [&](const Utf8Chunk& chunk) {
        out.append(chunk.valid);
        if (!chunk.invalid.empty()) {
            out.append("\xEF\xBF\xBD");
        }
    });
    return out;
}

std::string to_utf8_lossy(std::string&& bytes) {
    // Valid input is moved out as it is, with no chunk pass and no copy.
    if (is_valid_utf8(bytes)) {
        return std::move(bytes);
    }
    return utf8_lossy_copy(bytes, utf8_lossy_size(bytes));
}

}  // namespace qcli
