#include "core/unicode_case.hpp"

#include <utf8proc.h>

#include <vector>

#include "core/utf8.hpp"

namespace qcli {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kCapitalIWithDot = 0x0130;

struct Range {
    char32_t first;
    char32_t last;
};

// Characters of Other_Lowercase and Other_Uppercase outside the letter categories.
constexpr Range kOtherCased[] = {
    {0x00AA, 0x00AA}, {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x0345, 0x0345}, {0x037A, 0x037A},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},
    {0x1D9B, 0x1DBF}, {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},
    {0x24B6, 0x24E9}, {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F8, 0xA7F9},
    {0xAB5C, 0xAB5F}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Word_Break MidLetter, MidNumLet and Single_Quote: case-ignorable besides the categories.
constexpr char32_t kIgnorablePunctuation[] = {
    0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
    0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A,
};

// A character is cased when its category is Lu, Ll or Lt, or when it falls in one of the
// kOtherCased ranges, which are searched one by one.
bool is_cased(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) {
        return true;
    }
    for (const Range& r : kOtherCased) {
        if (c >= r.first && c <= r.last) {
            return true;
        }
    }
    return false;
}

// Categories Mn, Me, Cf, Lm and Sk are case-ignorable outright; otherwise the punctuation list is
// searched one entry at a time.
bool is_case_ignorable(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    switch (cat) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            break;
    }
    for (char32_t p : kIgnorablePunctuation) {
        if (c == p) {
            return true;
        }
    }
    return false;
}

// One decoded character. `bytes` views the input text itself, so the vector is usable only while
// that text lives. For an invalid byte, `cp` holds the byte's value and is not used.
struct Decoded {
    char32_t cp;
    bool valid;
    std::string_view bytes;
};

// Skips case-ignorable characters from `from` in direction `step` and tells whether the
// first other character is cased.
bool cased_after_ignorables(const std::vector<Decoded>& chars, std::ptrdiff_t from,
                            std::ptrdiff_t step) {
    // Running off either end of the text counts as finding no cased character. An invalid byte
    // also ends the search with false.
    for (std::ptrdiff_t i = from; i >= 0 && i < static_cast<std::ptrdiff_t>(chars.size());
         i += step) {
        const Decoded& d = chars[static_cast<std::size_t>(i)];
        if (!d.valid) {
            return false;
        }
        if (!is_case_ignorable(d.cp)) {
            return is_cased(d.cp);
        }
    }
    return false;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    std::vector<Decoded> chars;
    // Each character takes at least one byte, so text.size() entries are always enough and the
    // vector never reallocates.
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Char c = decode_utf8(text, pos);
        chars.push_back({c.code_point, c.valid, text.substr(pos, c.length)});
        pos += c.length;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const Decoded& d = chars[i];
        if (!d.valid) {
            out.append(d.bytes);
        } else if (d.cp == kCapitalIWithDot) {
            // The one unconditional mapping to more than one character.
            out.append("i\xCC\x87");
        } else if (d.cp == kCapitalSigma) {
            auto at = static_cast<std::ptrdiff_t>(i);
            // The sigma is final only with a cased character before it and none after it,
            // ignorables skipped. In "ΑΣ." it is final, because the full stop is ignorable and
            // then the text ends. In "ΑΣΑ" and in "ΣΑ" it is the small sigma.
            bool final = cased_after_ignorables(chars, at - 1, -1) &&
                         !cased_after_ignorables(chars, at + 1, 1);
            append_utf8(out, final ? kFinalSigma : kSmallSigma);
        } else {
            append_utf8(
                out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.cp))));
        }
    }
    return out;
}

}  // namespace qcli
