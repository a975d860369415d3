// The two shapes of fetch: one request, or pages followed by next_cursor. Each is a
// FetchTask that builds its requests from an endpoint's request function and reads the
// answers with the endpoint's response function, emitting a timing record per success.
// What each holds of its command's budget (kMaxFetchedBytes) is charged to it; both end with
// the error of the request that spent the budget, once it is spent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "api/call_timing.hpp"
#include "api/concurrent_fetch.hpp"
#include "api/config.hpp"
#include "core/byte_budget.hpp"
#include "core/debug_string.hpp"
#include "core/json_value.hpp"
#include "core/memory.hpp"
#include "rest/endpoint.hpp"

namespace qcli {

// The error of a command whose answers spent its budget, naming the request whose answer
// passed the bound (`spender`) and telling whether that answer took the whole budget alone
// (a listing's pages, a single answer) or together with what the command held besides.
// Whatever the transfer or the reading failed with on the way is only a consequence.
Error budget_spent_error(const BudgetSpender& spender);

// What a fetch holds of its command's budget: the body being received and the records read
// from every answer. The charge goes with the fetch, or with its value once taken (see
// Fetch); it is remembered by the request's label, so that a spent budget is reported as
// the one whose answer spent it.
class FetchCharge {
  public:
    FetchCharge(std::string label, bool paged) : label_(std::move(label)), paged_(paged) {}

    // The request, its answer charged here.
    RequestResult charged(const ApiConfig& config, RequestResult request);
    // The error when the budget is spent, the reading having failed one way or another.
    std::optional<Error> spent_error() const;
    std::shared_ptr<BudgetCharge> take() { return std::move(charge_); }

  private:
    std::string label_;
    bool paged_;
    std::shared_ptr<BudgetCharge> charge_;
};

template <typename Model, typename Value = Model>
class SingleFetchTask : public FetchTaskOf<Value> {
  public:
    using Build = std::function<RequestResult(const ApiConfig&)>;
    using Read = std::function<Result<Model>(HttpOutcome)>;
    using Shape = std::function<Value(Model&&)>;

    SingleFetchTask(std::string label, Build build, Read read, Shape shape)
        : label_(std::move(label)),
          build_(std::move(build)),
          read_(std::move(read)),
          shape_(std::move(shape)) {}

    RequestResult next_request(const ApiConfig& config) override {
        timing_.start();
        return charge_.charged(config, build_(config));
    }

    Result<bool> take(HttpOutcome outcome) override {
        auto model = read_(std::move(outcome));
        if (auto spent = charge_.spent_error()) {
            return std::unexpected(std::move(*spent));
        }
        if (!model) {
            return std::unexpected(std::move(model).error());
        }
        timing_.finish(label_);
        value_.emplace(shape_(std::move(*model)));
        return true;
    }

    Value value() && override { return std::move(*value_); }
    std::shared_ptr<BudgetCharge> take_charge() override { return charge_.take(); }

  private:
    std::string label_;
    Build build_;
    Read read_;
    Shape shape_;
    CallTiming timing_;
    FetchCharge charge_{label_, false};
    std::optional<Value> value_;
};

// Far above the pages of any real account; a service that keeps handing out new cursors
// would otherwise keep a listing paging without end (what the pages take is bounded by the
// command's budget, but not the time).
inline constexpr std::size_t kMaxPages = 10000;

// Pages of a list, each read as `Page` (with `data` and `next_cursor`), joined in order.
// `Read` reads a page after the items gathered so far, which it is handed: its `data` comes
// back holding them followed by the page's own.
template <typename Page, typename Item = typename decltype(Page::data)::value_type>
class PagedFetchTask : public FetchTaskOf<std::vector<Item>> {
  public:
    using Build = std::function<RequestResult(const ApiConfig&, const std::optional<JsonValue>&)>;
    using Read = std::function<Result<Page>(HttpOutcome, std::vector<Item>)>;

    // `first_page_only`: the cursor of the first page is dropped (a limit was asked for).
    PagedFetchTask(std::string label, Build build, Read read, bool first_page_only = false)
        : label_(std::move(label)),
          build_(std::move(build)),
          read_(std::move(read)),
          first_page_only_(first_page_only) {}

    RequestResult next_request(const ApiConfig& config) override {
        timing_.start();
        return charge_.charged(config, build_(config, cursor_));
    }

    Result<bool> take(HttpOutcome outcome) override {
        std::size_t held = items_.size();
        // On failure the items go with the page: the whole fetch has failed.
        auto page = read_(std::move(outcome), std::move(items_));
        if (auto spent = charge_.spent_error()) {
            return std::unexpected(std::move(*spent));
        }
        if (!page) {
            return std::unexpected(std::move(page).error());
        }
        timing_.finish(label_);
        items_ = std::move(page->data);
        if (!page->next_cursor || first_page_only_) {
            return true;
        }
        // The pages read so far: the first, and one for each cursor followed.
        if (seen_cursors_.size() + 1 >= kMaxPages) {
            return fail(fmt::format(
                "Paging through {} stopped: the service still sent a next cursor after {} pages, "
                "the most that is fetched",
                label_, kMaxPages));
        }
        // A service that hands out a cursor it gave before would keep us paging forever.
        if (!seen_cursors_.insert(*page->next_cursor).second) {
            return fail(fmt::format(
                "Paging through {} stopped: the service sent the cursor {} a second time", label_,
                debug_string(*page->next_cursor)));
        }
        cursor_.emplace(std::move(*page->next_cursor));
        make_room(items_.size() - held);
        return false;
    }

    std::vector<Item> value() && override { return std::move(items_); }
    std::shared_ptr<BudgetCharge> take_charge() override { return charge_.take(); }

  private:
    // Before the next page, room for at least as many items as the last page brought. Each
    // growth moves every item held into memory touched for the first time, while capacity
    // that is reserved and never filled is address space only: the system hands the pages
    // out as they are first written. So the room made is generous, kGenerousSpareBytes worth
    // of items or, on a list already longer than that, as many again as it holds; the pages
    // to come fill it in order, a fit for huge pages.
    void make_room(std::size_t page_items) {
        if (items_.capacity() - items_.size() >= page_items) {
            return;
        }
        std::size_t spare =
            std::max({page_items, items_.size(), kGenerousSpareBytes / sizeof(Item)});
        items_.reserve(items_.size() + spare);
        advise_huge_pages(items_.data() + items_.size(),
                          (items_.capacity() - items_.size()) * sizeof(Item));
    }

    static constexpr std::size_t kGenerousSpareBytes = std::size_t{64} << 20;

    std::string label_;
    Build build_;
    Read read_;
    bool first_page_only_;
    CallTiming timing_;
    FetchCharge charge_{label_, true};
    std::optional<JsonValue> cursor_;
    std::unordered_set<std::string> seen_cursors_;
    std::vector<Item> items_;
};

// Adapts an endpoint's response function to the API layer: its ApiError becomes the
// command's error through map_api_error, and an endpoint without a result yields monostate.
template <typename T, typename E, typename... Rest>
auto mapped(ApiResult<T, E> (*read)(HttpOutcome, Rest...)) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    return [read](HttpOutcome outcome, Rest... rest) -> Result<Value> {
        auto result = read(std::move(outcome), std::move(rest)...);
        if (!result) {
            return std::unexpected(map_api_error(std::move(result).error()));
        }
        if constexpr (std::is_void_v<T>) {
            return std::monostate{};
        } else {
            return std::move(*result);
        }
    };
}

}  // namespace qcli
