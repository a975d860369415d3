/*
 * Lists the offers on the spot market, each joined with its instance type. Types and auctions are
 * fetched together, and the auctions may be narrowed to one region. Each auction is looked up by
 * its instance_type in the type map, and auctions whose type is missing are dropped from both
 * outputs. The JSON output keeps the fetched auction order and the raw service texts. The table
 * sorts the listings and sanitizes every text, in either a narrow or a wide layout.
 */
#include "commands/instance/list_types.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/price_text.hpp"
#include "commands/shared/table_rows.hpp"
#include "core/json_value.hpp"
#include "rest/models.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// One spot offer joined with its instance type.
struct InstanceTypeListing {
    std::string name;
    std::string fid;
    std::string gpu_type;
    std::string region;
    std::string spot_price;
    // Empty when the market reports no lowest allocated price; the table then shows "-" and JSON
    // shows null.
    std::optional<std::string> win_price;
    std::int32_t num_gpus = 0;
    std::int32_t gpu_memory_gb = 0;
    std::int32_t ram_gb = 0;
    std::int32_t capacity = 0;
};

std::string win_price_cell(const std::optional<std::string>& price) {
    return price ? price_per_hour(*price) : std::string("-");
}

// Keeps the offers whose region equals `region` byte for byte.
void retain_auctions_in_region(std::vector<AuctionModel>& auctions, std::string_view region) {
    // The comparison is exact, so a region given in a different letter case matches nothing.
    std::erase_if(auctions, [&](const AuctionModel& a) { return a.region != region; });
}

std::optional<InstanceTypeListing> join_auctions_with_types(const InstanceTypeMap& types,
                                                            const AuctionModel& auction) {
    auto it = types.find(auction.instance_type);
    // An auction for a type the service did not return yields no listing.
    if (it == types.end()) {
        return std::nullopt;
    }
    const InstanceTypeModel& type = it->second;
    // The texts are copied, since the types and auctions are taken by const reference.
    return InstanceTypeListing{
        .name = type.name,
        .fid = type.fid,
        .gpu_type = type.gpu_type,
        .region = auction.region,
        .spot_price = auction.last_instance_price,
        .win_price = auction.lowest_allocated_price,
        .num_gpus = type.num_gpus,
        .gpu_memory_gb = type.gpu_memory_gb,
        .ram_gb = type.ram_gb,
        .capacity = auction.capacity,
    };
}

std::vector<InstanceTypeListing> collect_listings(const std::vector<AuctionModel>& auctions,
                                                  const InstanceTypeMap& types) {
    std::vector<InstanceTypeListing> listings;
    for (const auto& auction : auctions) {
        if (auto listing = join_auctions_with_types(types, auction)) {
            listings.push_back(std::move(*listing));
        }
    }
    return listings;
}

InstanceTypeRow instance_type_row(const InstanceTypeListing& l) {
    // The GPU cell joins count and type: num_gpus 4 gives "4x " followed by the sanitized GPU
    // type.
    return InstanceTypeRow{
        .name = sanitize_service_text(l.name),
        .fid = sanitize_service_text(l.fid),
        .gpus = fmt::format("{}x {}", l.num_gpus, sanitize_service_text(l.gpu_type)),
        .region = sanitize_service_text(l.region),
        .capacity = fmt::format("{}", l.capacity),
        .spot_price = price_per_hour(l.spot_price),
        .win_price = win_price_cell(l.win_price),
    };
}

InstanceTypeWideRow instance_type_wide_row(const InstanceTypeListing& l) {
    // Sizes get a GB suffix, so ram_gb 64 shows as "64GB".
    return InstanceTypeWideRow{
        .name = sanitize_service_text(l.name),
        .fid = sanitize_service_text(l.fid),
        .gpu_type = sanitize_service_text(l.gpu_type),
        .gpu_count = fmt::format("{}", l.num_gpus),
        .gpu_memory = fmt::format("{}GB", l.gpu_memory_gb),
        .ram = fmt::format("{}GB", l.ram_gb),
        .region = sanitize_service_text(l.region),
        .capacity = fmt::format("{}", l.capacity),
        .spot_price = price_per_hour(l.spot_price),
        .win_price = win_price_cell(l.win_price),
    };
}

std::vector<InstanceTypeRow> instance_type_rows(const std::vector<InstanceTypeListing>& listings) {
    std::vector<InstanceTypeRow> rows;
    rows.reserve(listings.size());
    for (const auto& l : listings) {
        rows.push_back(instance_type_row(l));
    }
    return rows;
}

std::vector<InstanceTypeWideRow> instance_type_wide_rows(
    const std::vector<InstanceTypeListing>& listings) {
    std::vector<InstanceTypeWideRow> rows;
    rows.reserve(listings.size());
    for (const auto& l : listings) {
        rows.push_back(instance_type_wide_row(l));
    }
    return rows;
}

std::optional<JsonValue> instance_type_json(const InstanceTypeMap& types,
                                            const AuctionModel& auction) {
    // Uses the same lookup as join_auctions_with_types, so the JSON and the table skip the same
    // auctions.
    auto it = types.find(auction.instance_type);
    if (it == types.end()) {
        return std::nullopt;
    }
    const InstanceTypeModel& type = it->second;
    // Texts are passed as the service sent them, without sanitize_service_text.
    return JsonValue::object({
        {"name", type.name},
        {"fid", type.fid},
        {"gpu_type", type.gpu_type},
        {"gpu_count", type.num_gpus},
        {"gpu_memory_gb", type.gpu_memory_gb},
        {"ram_gb", type.ram_gb},
        {"region", auction.region},
        {"capacity", auction.capacity},
        {"spot_price", auction.last_instance_price},
        {"win_price", JsonValue::text_or_null(auction.lowest_allocated_price)},
    });
}

JsonValue::Array instance_type_json_list(const std::vector<AuctionModel>& auctions,
                                         const InstanceTypeMap& types) {
    JsonValue::Array list;
    for (const auto& auction : auctions) {
        if (auto object = instance_type_json(types, auction)) {
            list.push_back(std::move(*object));
        }
    }
    return list;
}

}  // namespace

Status instance_list_types_command(InstanceCommands::ListTypes options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    print_line("Fetching instance types...\n");
    // Not QCLI_TRY: GCC 12 under ASan misreads the pair moved out of a statement expression.
    Result<TypesAndAvailability> fetched = fetch_types_and_availability(config);
    if (!fetched) {
        // The error is moved out of `fetched` and returned unchanged.
        return std::unexpected(std::move(fetched).error());
    }
    // These are references into `fetched`, so the region filter below edits that vector in place.
    auto& [types, auctions] = *fetched;

    if (options.region) {
        retain_auctions_in_region(auctions, *options.region);
    }
    // Checked after the region filter, so a region with no offers gets its own message. This check
    // comes before the JSON branch, so an empty result prints this text even when JSON output is
    // requested.
    if (auctions.empty()) {
        if (options.region) {
            print_line(
                fmt::format("No instance types available in region '{}'\n", *options.region));
        } else {
            print_line("No instance types available\n");
        }
        return ok();
    }
    if (options.json) {
        // Returned before sort_listings, so the JSON lists offers in the order the service sent
        // them.
        return print_json(JsonValue(instance_type_json_list(auctions, types)));
    }

    std::vector<InstanceTypeListing> listings = collect_listings(auctions, types);
    sort_listings(listings);
    // options.verbose switches to the wide table, which gives GPU count, GPU memory and RAM their
    // own columns.
    Table table = options.verbose
                      ? build_instance_type_wide_table(instance_type_wide_rows(listings))
                      : build_instance_type_table(instance_type_rows(listings));
    print_table(table);
    // The total counts listings, which can be fewer than the auctions when some types were
    // missing.
    print_line(fmt::format("\nTotal: {} entries\n", listings.size()));
    return ok();
}

}  // namespace qcli
