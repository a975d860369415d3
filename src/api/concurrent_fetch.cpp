#include "api/concurrent_fetch.hpp"

#include <map>

namespace qcli {

Status drive_fetches(const ApiConfig& config, std::span<FetchTask* const> tasks) {
    if (tasks.empty()) {
        return ok();
    }
    // Destroying the batch on an early return abandons whatever is still in flight.
    HttpBatch batch(*config.client);
    std::map<HttpBatch::Id, FetchTask*> in_flight;

    // Sends the task's next request; a request that fails before it is sent ends the task.
    auto launch = [&](FetchTask* task) -> Status {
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
        in_flight.emplace(*started, task);
        return ok();
    };

    for (FetchTask* task : tasks) {
        QCLI_TRY_STATUS(launch(task));
    }
    while (!in_flight.empty()) {
        auto [id, outcome] = batch.wait_any();
        auto it = in_flight.find(id);
        FetchTask* task = it->second;
        in_flight.erase(it);
        bool complete = QCLI_TRY(task->take(std::move(outcome)));
        if (!complete) {
            QCLI_TRY_STATUS(launch(task));
        }
    }
    return ok();
}

}  // namespace qcli
