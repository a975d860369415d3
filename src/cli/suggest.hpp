// "Did you mean" for mistyped subcommands, options and values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qcli {

// Jaro similarity of two texts, by code point: 1 for equal texts, 0 for nothing in common.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `word`, if it is similar enough to be worth suggesting.
// Ties go to the earlier candidate, so the declaration order decides.
std::optional<std::string> closest_name(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace qcli
