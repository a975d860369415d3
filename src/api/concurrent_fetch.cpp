#include "api/concurrent_fetch.hpp"

#include <map>

namespace qcli {

namespace {

// The loop behind both joins. `settle`: a failed task ends alone and the others go on;
// otherwise the first failure ends everything.
std::vector<Status> drive(const ApiConfig& config, std::span<FetchTask* const> tasks, bool settle) {
    std::vector<Status> statuses(tasks.size());
    if (tasks.empty()) {
        return statuses;
    }
    // Destroying the batch on an early return abandons whatever is still in flight.
    HttpBatch batch(*config.client);
    std::map<HttpBatch::Id, std::size_t> in_flight;

    // Sends the task's next request; a request that fails before it is sent ends the task.
    auto launch = [&](std::size_t index) -> Status {
        FetchTask* task = tasks[index];
        auto request = task->next_request(config);
        std::expected<HttpBatch::Id, HttpError> started =
            request ? batch.start(std::move(*request))
                    : std::expected<HttpBatch::Id, HttpError>(std::unexpect,
                                                              std::move(request).error());
        if (!started) {
            auto taken = task->take(std::unexpected(std::move(started).error()));
            if (!taken) {
                return std::unexpected(std::move(taken).error());
            }
            return fail("internal error: a fetch accepted a request that was never sent");
        }
        in_flight.emplace(*started, index);
        return ok();
    };
    // Tasks that have their value or their error.
    std::vector<bool> ended(tasks.size(), false);
    // Records a task's failure; tells whether the whole join ends with it. A spent budget
    // ends it even when the others would go on: whatever they received or read next would
    // fail in the same way, and the error is the one of the task that spent it.
    auto failed = [&](std::size_t index, Error error) {
        ended[index] = true;
        bool spent = config.budget && config.budget->spent();
        if (settle && spent) {
            for (std::size_t other = 0; other < tasks.size(); ++other) {
                if (!ended[other]) {
                    statuses[other] = std::unexpected(error);
                }
            }
        }
        statuses[index] = std::unexpected(std::move(error));
        return !settle || spent;
    };

    // Tasks are admitted in order, each holding its place until it has ended: a task that
    // wants another page sends it in the place it holds.
    std::size_t admitted = 0;
    auto admit_more = [&]() -> bool {
        while (admitted < tasks.size() && in_flight.size() < kMaxFetchesInFlight) {
            std::size_t index = admitted++;
            if (auto launched = launch(index);
                !launched && failed(index, std::move(launched).error())) {
                return false;
            }
        }
        return true;
    };

    if (!admit_more()) {
        return statuses;
    }
    while (!in_flight.empty()) {
        auto [id, outcome] = batch.wait_any();
        auto it = in_flight.find(id);
        std::size_t index = it->second;
        in_flight.erase(it);
        auto complete = tasks[index]->take(std::move(outcome));
        if (!complete) {
            if (failed(index, std::move(complete).error())) {
                return statuses;
            }
        } else if (*complete) {
            ended[index] = true;
        } else {
            if (auto launched = launch(index);
                !launched && failed(index, std::move(launched).error())) {
                return statuses;
            }
        }
        if (!admit_more()) {
            return statuses;
        }
    }
    return statuses;
}

}  // namespace

Status drive_fetches(const ApiConfig& config, std::span<FetchTask* const> tasks) {
    for (auto& status : drive(config, tasks, false)) {
        if (!status) {
            return status;
        }
    }
    return ok();
}

std::vector<Status> drive_fetches_settled(const ApiConfig& config,
                                          std::span<FetchTask* const> tasks) {
    return drive(config, tasks, true);
}

}  // namespace qcli
