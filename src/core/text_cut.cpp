#include "core/text_cut.hpp"

#include <fmt/format.h>

namespace qcli {

std::string cut_note(std::string_view what, std::size_t at) {
    return fmt::format("... [{} cut at {} bytes]", what, at);
}

std::string cut_text(std::string_view text, std::size_t max_bytes, std::string_view what) {
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    // A UTF-8 character is at most four bytes: back off over the continuation bytes of one
    // that the bound splits, so that the kept part ends on a whole character.
    std::size_t end = max_bytes;
    for (int back = 0; back < 3 && end > 0; ++back) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            break;
        }
        --end;
    }
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        end = max_bytes;  // no character boundary near: not UTF-8, cut where the bound is
    }
    std::string cut(text.substr(0, end));
    cut += cut_note(what, max_bytes);
    return cut;
}

}  // namespace qcli
