/*
 * Polls a bid and its instances, redrawing one progress line each time. It stops when the bid is
 * Allocated with enough instances that have a non-empty SSH destination, when it is Terminated, or
 * when the wait limit passes. The config overload passes the real fetches, the system clock and
 * standard output to the overload that does the work.
 */
#include "commands/shared/wait_for_instances.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/fetch.hpp"
#include "ui/progress.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

bool is_reachable(const InstanceModel& instance) {
    // An instance with an empty destination string counts as unreachable, the same as one with no
    // destination.
    return instance.ssh_destination && !instance.ssh_destination->empty();
}

std::string poll_status_text(BidStatus status, std::int64_t ready, std::int64_t expected,
                             std::int64_t total) {
    // Instances listed but not reachable are shown as provisioning. With 1 ready, 3 listed and 2
    // expected, the line reads "Instances: 1/2 (2 provisioning)".
    if (total > ready) {
        return fmt::format("{} | Instances: {}/{} ({} provisioning)", bid_status_name(status),
                           ready, expected, total - ready);
    }
    return fmt::format("{} | Instances: {}/{}", bid_status_name(status), ready, expected);
}

BidWatchService bid_watch_service(const ApiConfig& config) {
    return BidWatchService{
        .fetch_bid =
            [&config](const std::string& bid_fid) {
                return run_fetch_held(config, later::fetch_bid(bid_fid));
            },
        .fetch_bid_instances =
            [&config](const std::string& project, const std::string& bid_fid) {
                return run_fetch_held(config, later::fetch_bid_instances(project, bid_fid));
            },
    };
}

}  // namespace

Result<bool> wait_for_instances(std::optional<std::int32_t> expected_count, const ApiConfig& config,
                                const std::string& bid_fid, const std::string& bid_name) {
    return wait_for_instances(expected_count, bid_watch_service(config), Clock::system(), out(),
                              bid_fid, bid_name);
}

Result<bool> wait_for_instances(std::optional<std::int32_t> expected_count,
                                const BidWatchService& service, const Clock& clock,
                                FdWriter& output, const std::string& bid_fid,
                                const std::string& bid_name) {
    // Lines are best effort: a reader that went away must not stop the wait for a bid that
    // is already placed.
    (void)output.write("Waiting for instance(s) to start... (press Ctrl+C to cancel)\n");
    ProgressLine line(clock, output);
    while (true) {
        // The limit is checked only before each poll, so a poll that starts just under it runs to
        // the end.
        if (line.elapsed() > kInstanceWaitLimit) {
            (void)output.write("\n");
            return fail("Timeout waiting for instances to start (10 minutes)");
        }
        Held<BidModel> held_bid = QCLI_TRY(service.fetch_bid(bid_fid));
        const BidModel& bid = held_bid.value;
        Held<std::vector<InstanceModel>> held_instances =
            QCLI_TRY(service.fetch_bid_instances(bid.project, bid_fid));
        const std::vector<InstanceModel>& instances = held_instances.value;

        auto ready = static_cast<std::int64_t>(std::ranges::count_if(instances, is_reachable));
        auto total = static_cast<std::int64_t>(instances.size());
        // Without a given count, the instance_quantity from this same poll is used, so a changed
        // quantity takes effect on the next poll.
        std::int64_t expected = expected_count.value_or(bid.instance_quantity);
        line.draw(poll_status_text(bid.status, ready, expected, total));

        // Having more ready instances than expected also ends the wait, for example 3 reachable
        // when 2 were expected, but only while the bid is Allocated.
        if (bid.status == BidStatus::Allocated && ready >= expected) {
            (void)output.write("\n");
            (void)output.write("\n");
            (void)output.write(fmt::format("All {} instance(s) are now running!\n", ready));
            (void)output.write(
                fmt::format("Use 'qcli ssh {}' to connect.\n", sanitize_service_text(bid_name)));
            return false;
        }
        // This is checked after the draw, so the last status is still on the line when the wait
        // ends.
        if (bid.status == BidStatus::Terminated) {
            (void)output.write("\n");
            return true;
        }
        line.sleep(kInstancePollInterval);
    }
}

}  // namespace qcli
