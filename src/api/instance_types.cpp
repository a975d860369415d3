/*
 * Splits a lower-cased instance-type text into a GPU count and a name part. It tries the
 * count-first form, then the count-last form, and falls back to count 1 with the whole text.
 */
#include "api/instance_types.hpp"

#include <limits>

#include "core/ascii.hpp"

namespace qcli {

namespace {

// A decimal signed 32-bit integer: an optional sign and at least one ASCII digit, nothing
// else; out of range is no integer.
std::optional<std::int32_t> read_instance_count(std::string_view text) {
    auto value = read_decimal_i64(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

}  // namespace

InstanceTypeShortForm read_instance_type_short_form(std::string_view lowered) {
    // An "x" at position 0 has no count before it and is skipped. "8xa100" gives 8 and "a100",
    // while "a100.8x" fails here because "a100.8" is no integer.
    if (std::size_t x = lowered.find('x'); x != std::string_view::npos && x != 0) {
        auto count = read_instance_count(lowered.substr(0, x));
        std::string_view name = lowered.substr(x + 1);
        if (count && !name.empty()) {
            return {*count, std::string(name)};
        }
    }
    if (!lowered.empty() && lowered.back() == 'x') {
        if (std::size_t dot = lowered.rfind('.'); dot != std::string_view::npos) {
            // The text between the last dot and the trailing "x": "a100.8x" gives "8", so the
            // count is 8 and the name "a100".
            std::string_view between = lowered.substr(dot + 1, lowered.size() - 1 - (dot + 1));
            if (auto count = read_instance_count(between)) {
                return {*count, std::string(lowered.substr(0, dot))};
            }
        }
    }
    return {1, std::string(lowered)};
}

}  // namespace qcli
