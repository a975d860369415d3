// The two shapes of fetch: one request, or pages followed by next_cursor. Each is a
// FetchTask that builds its requests from an endpoint's request function and reads the
// answers with the endpoint's response function, emitting a timing record per success.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "api/call_timing.hpp"
#include "api/concurrent_fetch.hpp"
#include "api/config.hpp"
#include "core/debug_string.hpp"
#include "core/json_value.hpp"
#include "rest/endpoint.hpp"

namespace qcli {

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
        return build_(config);
    }

    Result<bool> take(HttpOutcome outcome) override {
        auto model = read_(std::move(outcome));
        if (!model) {
            return std::unexpected(std::move(model).error());
        }
        timing_.finish(label_);
        value_.emplace(shape_(std::move(*model)));
        return true;
    }

    Value value() && override { return std::move(*value_); }

  private:
    std::string label_;
    Build build_;
    Read read_;
    Shape shape_;
    CallTiming timing_;
    std::optional<Value> value_;
};

// Pages of a list, each read as `Page` (with `data` and `next_cursor`), joined in order.
template <typename Page, typename Item = typename decltype(Page::data)::value_type>
class PagedFetchTask : public FetchTaskOf<std::vector<Item>> {
  public:
    using Build = std::function<RequestResult(const ApiConfig&, const std::optional<JsonValue>&)>;
    using Read = std::function<Result<Page>(HttpOutcome)>;

    // `first_page_only`: the cursor of the first page is dropped (a limit was asked for).
    PagedFetchTask(std::string label, Build build, Read read, bool first_page_only = false)
        : label_(std::move(label)),
          build_(std::move(build)),
          read_(std::move(read)),
          first_page_only_(first_page_only) {}

    RequestResult next_request(const ApiConfig& config) override {
        timing_.start();
        return build_(config, cursor_);
    }

    Result<bool> take(HttpOutcome outcome) override {
        auto page = read_(std::move(outcome));
        if (!page) {
            return std::unexpected(std::move(page).error());
        }
        timing_.finish(label_);
        append_page(std::move(page->data));
        if (!page->next_cursor || first_page_only_) {
            return true;
        }
        // A service that hands out a cursor it gave before would keep us paging forever.
        if (!seen_cursors_.insert(*page->next_cursor).second) {
            return fail(fmt::format(
                "Paging through {} stopped: the service sent the cursor {} a second time", label_,
                debug_string(*page->next_cursor)));
        }
        cursor_.emplace(std::move(*page->next_cursor));
        return false;
    }

    std::vector<Item> value() && override { return std::move(items_); }

  private:
    // Every page is moved into the one vector as it comes, and the page's own memory goes
    // back for the next page to use. Capacity that is reserved but never filled costs no
    // memory, while each growth moves every item already held into memory touched for the
    // first time: so the vector grows eightfold while small, and by doubling once its spare
    // room would pass kGenerousSpareBytes. Keeping the pages to join at the end, or letting
    // the vector grow by itself, touches a good deal more memory on a long listing.
    void append_page(std::vector<Item>&& data) {
        if (items_.empty()) {
            items_ = std::move(data);
            return;
        }
        if (items_.capacity() - items_.size() < data.size()) {
            std::size_t needed = items_.size() + data.size();
            std::size_t factor = needed * sizeof(Item) * 7 <= kGenerousSpareBytes ? 8 : 2;
            items_.reserve(factor * needed);
        }
        items_.insert(items_.end(), std::make_move_iterator(data.begin()),
                      std::make_move_iterator(data.end()));
    }

    static constexpr std::size_t kGenerousSpareBytes = std::size_t{64} << 20;

    std::string label_;
    Build build_;
    Read read_;
    bool first_page_only_;
    CallTiming timing_;
    std::optional<JsonValue> cursor_;
    std::unordered_set<std::string> seen_cursors_;
    std::vector<Item> items_;
};

// Adapts an endpoint's response function to the API layer: its ApiError becomes the
// command's error through map_api_error, and an endpoint without a result yields monostate.
template <typename T, typename E>
auto mapped(ApiResult<T, E> (*read)(HttpOutcome)) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    return [read](HttpOutcome outcome) -> Result<Value> {
        auto result = read(std::move(outcome));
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
