/*
 * Picks the single instance type that the typed text names and that has an offer in the asked
 * region, or builds a message listing what would work. resolve_instance_type supplies the
 * candidates, and each keeps only its first offer in the region, found by a linear scan of the
 * auctions. Zero, one or several matching candidates lead to different outcomes; when none has an
 * offer, the regions that do offer a candidate are listed.
 */
#include "api/instance_resolution.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "api/instance_types.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// Each name once, in ascending byte order, made safe to print.
std::string sorted_names(std::vector<std::string> names) {
    // Sorting comes first because unique only drops adjacent repeats, so "b, a, b" ends as "a, b".
    std::ranges::sort(names);
    auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    return sanitize_service_text(fmt::format("{}", fmt::join(names, ", ")));
}

const AuctionModel* first_offer(const std::vector<AuctionModel>& auctions, std::string_view fid,
                                std::string_view region) {
    auto it = std::ranges::find_if(auctions, [&](const AuctionModel& a) {
        return a.instance_type == fid && a.region == region;
    });
    return it == auctions.end() ? nullptr : &*it;
}

}  // namespace

Result<InstanceTypeMatch> resolve_instance_and_region(std::string_view instance_type,
                                                      std::string_view region,
                                                      const InstanceTypeMap& types,
                                                      const std::vector<AuctionModel>& auctions) {
    auto candidates = resolve_instance_type(instance_type, types);
    if (candidates.empty()) {
        // With no candidate at all, every known type's name is listed, not only the near ones.
        std::vector<std::string> names;
        names.reserve(types.size());
        for (const auto& [fid, type] : types) {
            names.push_back(type.name);
        }
        return fail(fmt::format("Unknown instance type '{}'. Valid types: {}", instance_type,
                                sorted_names(std::move(names))));
    }

    std::vector<InstanceTypeMatch> matches;
    for (const auto* candidate : candidates) {
        if (const AuctionModel* offer = first_offer(auctions, candidate->first, region)) {
            matches.push_back({candidate->first, candidate->second, *offer});
        }
    }
    // One match is the answer even when other candidates have no offer in this region.
    if (matches.size() == 1) {
        return std::move(matches.front());
    }
    // Several candidates offer in the region, as when "8xa100" matches two 8-GPU types; their
    // names are listed so one can be typed exactly.
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const auto& match : matches) {
            names.push_back(match.type.name);
        }
        return fail(fmt::format("Ambiguous instance type '{}'. Did you mean: {}?", instance_type,
                                sorted_names(std::move(names))));
    }

    // Listed in the order the service first names them, so the message reads the same on
    // every run.
    std::vector<std::string> offered;
    // Each region is added once, at its first auction for any candidate.
    for (const auto& auction : auctions) {
        bool of_a_candidate = std::ranges::any_of(
            candidates, [&](const auto* c) { return c->first == auction.instance_type; });
        if (of_a_candidate && std::ranges::find(offered, auction.region) == offered.end()) {
            offered.push_back(auction.region);
        }
    }
    // No candidate has an auction in any region.
    if (offered.empty()) {
        return fail(
            fmt::format("Instance type '{}' is not available in any region", instance_type));
    }
    return fail(fmt::format("Instance type '{}' is not available in region '{}'. Available: {}",
                            instance_type, region,
                            sanitize_service_text(fmt::format("{}", fmt::join(offered, ", ")))));
}

}  // namespace qcli
