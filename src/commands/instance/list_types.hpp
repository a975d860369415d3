#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/fetch.hpp"
#include "commands/options.hpp"
#include "commands/presentation/table_rows.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "rest/models.hpp"

namespace qcli {

// `qcli instance list-types`.
Status instance_list_types_command(InstanceCommands::ListTypes options);

// One spot offer joined with its instance type.
struct InstanceTypeListing {
    std::string name;
    std::string fid;
    std::string gpu_type;
    std::string region;
    std::string spot_price;
    std::optional<std::string> win_price;
    std::int32_t num_gpus = 0;
    std::int32_t gpu_memory_gb = 0;
    std::int32_t ram_gb = 0;
    std::int32_t capacity = 0;
};

// Keeps the offers whose region equals `region` byte for byte.
void retain_auctions_in_region(std::vector<AuctionModel>& auctions, std::string_view region);
std::optional<InstanceTypeListing> join_auctions_with_types(const InstanceTypeMap& types,
                                                            const AuctionModel& auction);
std::vector<InstanceTypeListing> collect_listings(const std::vector<AuctionModel>& auctions,
                                                  const InstanceTypeMap& types);
InstanceTypeRow instance_type_row(const InstanceTypeListing& listing);
InstanceTypeWideRow instance_type_wide_row(const InstanceTypeListing& listing);
std::vector<InstanceTypeRow> instance_type_rows(const std::vector<InstanceTypeListing>& listings);
std::vector<InstanceTypeWideRow> instance_type_wide_rows(
    const std::vector<InstanceTypeListing>& listings);
std::optional<JsonValue> instance_type_json(const InstanceTypeMap& types,
                                            const AuctionModel& auction);
JsonValue::Array instance_type_json_list(const std::vector<AuctionModel>& auctions,
                                         const InstanceTypeMap& types);

}  // namespace qcli
