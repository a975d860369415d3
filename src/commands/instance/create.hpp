#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/instance_resolution.hpp"
#include "commands/options.hpp"
#include "core/error.hpp"
#include "rest/models/project_model.hpp"

namespace qcli {

// "qcli-" and the UTC time as %Y%m%d-%H%M%S.
std::string generated_bid_name(std::chrono::system_clock::time_point now);

// What a dry run shows: the bid it would place and the spot market of its type and region.
struct BidPlan {
    std::string name;
    ProjectModel project;
    InstanceTypeMatch match;
    std::string region;
    double max_price_per_hour = 0.0;
    std::int32_t num_instances = 1;
    std::optional<std::string> cluster_fid;
};

std::string dry_run_report(const BidPlan& plan);

// `qcli instance create`.
Status instance_create_command(InstanceCommands::Create options);

}  // namespace qcli
