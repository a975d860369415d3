// Fetches as small state machines, so that several of them can page side by side on one
// HTTP client, all driven from the calling thread: each asks for its next request and
// takes the outcome, until it has its value or fails. The first failure ends the wait at
// once; the requests of the others still in flight are abandoned with their connections.
// At most kMaxFetchesInFlight of them have a request in flight at a time; the next one
// starts as one ends.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/byte_budget.hpp"
#include "core/error.hpp"
#include "rest/configuration.hpp"
#include "rest/http_client.hpp"

namespace qcli {

// Enough to hide the service's latency when fetching per project, few enough that an
// account with hundreds of projects stays far below the usual limit of open files. The
// fetches wait for their turn here rather than in libcurl's queue, whose waiting time
// would count against the connect time-out.
inline constexpr std::size_t kMaxFetchesInFlight = 16;

class FetchTask {
  public:
    virtual ~FetchTask() = default;
    // The next request, built now. A request that cannot be built is handed back as the
    // failed outcome of that request, to be turned into the fetch's error by take().
    virtual std::expected<HttpRequest, HttpError> next_request(const ApiConfig& config) = 0;
    // The outcome of the request last asked for: true when the fetch is complete, false
    // when it wants another request, or its error.
    virtual Result<bool> take(HttpOutcome outcome) = 0;
    // What the fetch holds of its command's budget, taken with its value; null for a fetch
    // that charges nothing.
    virtual std::shared_ptr<BudgetCharge> take_charge() { return nullptr; }
};

template <typename T>
class FetchTaskOf : public FetchTask {
  public:
    // The value, once take() has said the fetch is complete.
    virtual T value() && = 0;
};

// A fetch not yet run. Move-only; run it with run_fetch or fetch_concurrently. What it holds
// of its command's budget is given back when it goes without its value.
template <typename T>
class Fetch {
  public:
    using Value = T;
    explicit Fetch(std::unique_ptr<FetchTaskOf<T>> task) : task_(std::move(task)) {}

    FetchTask& task() { return *task_; }
    FetchTaskOf<T>& task_of() { return *task_; }
    // The value, its records counted as held for the rest of the command.
    T value() && {
        if (auto charge = task_->take_charge()) {
            charge->keep();
        }
        return std::move(*task_).value();
    }
    // The value with its charge, for a value that goes before the command ends.
    Held<T> held() && {
        auto charge = task_->take_charge();
        return Held<T>(std::move(*task_).value(), std::move(charge));
    }

  private:
    std::unique_ptr<FetchTaskOf<T>> task_;
};

// The same fetch, its value handed through `shape` once it is complete.
template <typename T, typename F>
class MappedFetchTask : public FetchTaskOf<std::invoke_result_t<F, T&&>> {
  public:
    MappedFetchTask(Fetch<T> inner, F shape) : inner_(std::move(inner)), shape_(std::move(shape)) {}
    std::expected<HttpRequest, HttpError> next_request(const ApiConfig& config) override {
        return inner_.task().next_request(config);
    }
    Result<bool> take(HttpOutcome outcome) override {
        return inner_.task().take(std::move(outcome));
    }
    std::invoke_result_t<F, T&&> value() && override {
        return shape_(std::move(inner_.task_of()).value());
    }
    std::shared_ptr<BudgetCharge> take_charge() override { return inner_.task().take_charge(); }

  private:
    Fetch<T> inner_;
    F shape_;
};

template <typename T, typename F>
auto map_fetch(Fetch<T> inner, F shape) {
    using V = std::invoke_result_t<F, T&&>;
    return Fetch<V>(std::make_unique<MappedFetchTask<T, F>>(std::move(inner), std::move(shape)));
}

// Drives `tasks` to completion on config's client; stops at the first failure.
Status drive_fetches(const ApiConfig& config, std::span<FetchTask* const> tasks);

// Drives every task to its own end, failures included; one status per task, in order. Once
// the command's budget is spent, every task not yet ended fails with the error of the one
// that spent it.
std::vector<Status> drive_fetches_settled(const ApiConfig& config,
                                          std::span<FetchTask* const> tasks);

template <typename T>
Result<T> run_fetch(const ApiConfig& config, Fetch<T> fetch) {
    FetchTask* tasks[] = {&fetch.task()};
    QCLI_TRY_STATUS(drive_fetches(config, tasks));
    return std::move(fetch).value();
}

// The same, for a value the command drops before it ends (each poll of a wait): its charge
// is given back with it.
template <typename T>
Result<Held<T>> run_fetch_held(const ApiConfig& config, Fetch<T> fetch) {
    FetchTask* tasks[] = {&fetch.task()};
    QCLI_TRY_STATUS(drive_fetches(config, tasks));
    return std::move(fetch).held();
}

// All of them at once; the values in the order of the arguments.
template <typename... Ts>
Result<std::tuple<Ts...>> fetch_concurrently(const ApiConfig& config, Fetch<Ts>... fetches) {
    FetchTask* tasks[] = {&fetches.task()...};
    QCLI_TRY_STATUS(drive_fetches(config, tasks));
    return std::tuple<Ts...>(std::move(fetches).value()...);
}

// All of them at once; the values in the order of the list.
template <typename T>
Result<std::vector<T>> fetch_concurrently(const ApiConfig& config, std::vector<Fetch<T>> fetches) {
    std::vector<FetchTask*> tasks;
    tasks.reserve(fetches.size());
    for (auto& f : fetches) {
        tasks.push_back(&f.task());
    }
    QCLI_TRY_STATUS(drive_fetches(config, tasks));
    std::vector<T> values;
    values.reserve(fetches.size());
    for (auto& f : fetches) {
        values.push_back(std::move(f).value());
    }
    return values;
}

// All of them at once, each to its own end: one result per fetch, in the order of the
// list, a failure taking nothing from the others (but a spent budget, see
// drive_fetches_settled).
template <typename T>
std::vector<Result<T>> fetch_each_settled(const ApiConfig& config, std::vector<Fetch<T>> fetches) {
    std::vector<FetchTask*> tasks;
    tasks.reserve(fetches.size());
    for (auto& f : fetches) {
        tasks.push_back(&f.task());
    }
    std::vector<Status> statuses = drive_fetches_settled(config, tasks);
    std::vector<Result<T>> results;
    results.reserve(fetches.size());
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        if (statuses[i]) {
            results.emplace_back(std::move(fetches[i]).value());
        } else {
            results.emplace_back(std::unexpected(std::move(statuses[i]).error()));
        }
    }
    return results;
}

}  // namespace qcli
