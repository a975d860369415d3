// Waiting behind a progress line until a bid's instances can be reached: the bid is polled
// with its instances every 2 seconds until it is Allocated with enough instances that have an
// SSH destination, until it is Terminated, or until 10 minutes have passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_budget.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "rest/models/bid_model.hpp"
#include "rest/models/instance_model.hpp"
#include "ui/output.hpp"

namespace qcli {

struct ApiConfig;

inline constexpr std::chrono::milliseconds kInstancePollInterval{2000};
// Measured on one monotonic clock from the start line; a poll that starts at the limit runs.
inline constexpr std::chrono::seconds kInstanceWaitLimit{600};

// What one poll asks of the service. The real one runs fetch_bid and fetch_bid_instances,
// each answer holding its charge of the command's budget until the poll is over: the wait
// holds one poll's records at a time, however long it goes on.
struct BidWatchService {
    std::function<Result<Held<BidModel>>(const std::string& bid_fid)> fetch_bid;
    std::function<Result<Held<std::vector<InstanceModel>>>(const std::string& project,
                                                           const std::string& bid_fid)>
        fetch_bid_instances;
};

// true: the bid was Terminated; false: all instances are ready and the closing lines, with
// the hint to connect to `bid_name`, have been printed. `expected_count` absent: the bid's own
// instance_quantity, read afresh in every poll. A failed request ends the wait with its error.
Result<bool> wait_for_instances(std::optional<std::int32_t> expected_count, const ApiConfig& config,
                                const std::string& bid_fid, const std::string& bid_name);

// The same over a given service, clock and output.
Result<bool> wait_for_instances(std::optional<std::int32_t> expected_count,
                                const BidWatchService& service, const Clock& clock,
                                FdWriter& output, const std::string& bid_fid,
                                const std::string& bid_name);

}  // namespace qcli
