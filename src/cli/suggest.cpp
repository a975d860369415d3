/*
 * Scores how alike two words are by Jaro similarity over their code points, and picks the
 * candidate scoring above a fixed threshold for "did you mean" hints. Both words are first read as
 * lossy UTF-8, so a broken byte sequence compares as U+FFFD.
 */
#include "cli/suggest.hpp"

#include <algorithm>
#include <cstddef>

#include "core/utf8.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// Above this a word reads as a slip of the keyboard rather than a different word: "lst" and
// "list" score 0.92, "Running" and "running" 0.90, "sh" and "ssh" only 0.61.
constexpr double kSuggestThreshold = 0.7;

// The code points of `bytes`, each ill-formed sequence counting as one U+FFFD, as the word
// is shown in the message.
std::vector<char32_t> code_points(std::string_view bytes) {
    std::string text = to_utf8_lossy(std::string(bytes));
    std::vector<char32_t> points;
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Char c = decode_utf8(text, pos);
        points.push_back(c.code_point);
        pos += c.length;
    }
    return points;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
    std::vector<char32_t> a = code_points(a_text);
    std::vector<char32_t> b = code_points(b_text);
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    // Characters match only within this distance of each other: half the longer length, less one,
    // never below zero; for "lst" against "list" it is 4/2 - 1 = 1.
    std::size_t window = std::max(a.size(), b.size()) / 2;
    window = window > 0 ? window - 1 : 0;

    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = true;
                b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) {
        return 0.0;
    }
    std::size_t half_transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) {
            continue;
        }
        // Walks both sides' matched characters in order, and each pair that differs is half a
        // transposition; both sides hold the same number of matches, so j always finds one.
        while (!b_matched[j]) {
            ++j;
        }
        if (a[i] != b[j]) {
            ++half_transpositions;
        }
        ++j;
    }
    double m = static_cast<double>(matches);
    double t = static_cast<double>(half_transpositions) / 2.0;
    // For "lst" and "list": 3 matches, no transpositions, (3/3 + 3/4 + 3/3) / 3 ≈ 0.92.
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
           3.0;
}

std::optional<std::string> closest_name(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    // Starting at the threshold with a strict comparison means a score must exceed 0.7, and an
    // equal later score keeps the earlier candidate; with nothing above it, no suggestion.
    double best_score = kSuggestThreshold;
    for (const std::string& candidate : candidates) {
        double score = jaro_similarity(word, candidate);
        if (score > best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

}  // namespace qcli
