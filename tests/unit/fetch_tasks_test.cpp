#include "api/fetch_tasks.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace qcli {
namespace {

struct NumberPage {
    std::vector<std::string> data;
    std::optional<std::string> next_cursor;
};

// Pages of consecutive numbers in the sizes given, read through a PagedFetchTask, and what
// it joined them into. `storage` gets, per page, where the items gathered so far were
// held when that page was read.
std::vector<std::string> join_pages(const std::vector<std::size_t>& sizes,
                                    std::vector<const std::string*>* storage = nullptr) {
    std::deque<NumberPage> pages;
    std::size_t next = 0;
    for (std::size_t p = 0; p < sizes.size(); ++p) {
        NumberPage page;
        for (std::size_t i = 0; i < sizes[p]; ++i) {
            page.data.push_back(std::to_string(next++));
        }
        if (p + 1 < sizes.size()) {
            page.next_cursor = "c" + std::to_string(p + 1);
        }
        pages.push_back(std::move(page));
    }
    PagedFetchTask<NumberPage> task(
        "GET /numbers",
        [](const ApiConfig&, const std::optional<JsonValue>&) -> RequestResult {
            return HttpRequest{};
        },
        [&pages, storage](HttpOutcome, std::vector<std::string> earlier) -> Result<NumberPage> {
            if (storage != nullptr) {
                storage->push_back(earlier.data());
            }
            NumberPage page = std::move(pages.front());
            pages.pop_front();
            earlier.insert(earlier.end(), page.data.begin(), page.data.end());
            page.data = std::move(earlier);
            return page;
        });
    ApiConfig config;
    for (;;) {
        EXPECT_TRUE(task.next_request(config).has_value());
        Result<bool> done = task.take(HttpResponse{});
        EXPECT_TRUE(done.has_value());
        if (!done || *done) {
            break;
        }
    }
    EXPECT_TRUE(pages.empty());
    return std::move(task).value();
}

TEST(PagedFetchTask, JoinsPagesInOrderWhateverTheirSizes) {
    const std::vector<std::vector<std::size_t>> cases = {
        {0},
        {3},
        {0, 0, 4},
        {3, 2},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 7},
        {2, 1000, 0, 3},
        // Past the generous room made after the first page: the list doubles from there.
        {100000, 200000, 200000, 100000, 5},
        {1, 3000000, 1},
    };
    for (const auto& sizes : cases) {
        std::size_t total = 0;
        for (std::size_t size : sizes) {
            total += size;
        }
        std::vector<std::string> joined = join_pages(sizes);
        ASSERT_EQ(joined.size(), total) << ::testing::PrintToString(sizes);
        for (std::size_t i = 0; i < total; ++i) {
            ASSERT_EQ(joined[i], std::to_string(i)) << ::testing::PrintToString(sizes);
        }
    }
}

// After the first page the list is given room to spare, so a long listing's later pages are
// read in place instead of moving everything held for each one.
TEST(PagedFetchTask, ReadsLaterPagesWithoutMovingWhatItHolds) {
    std::vector<const std::string*> storage;
    std::vector<std::size_t> sizes(40, 500);
    ASSERT_EQ(join_pages(sizes, &storage).size(), 20000u);
    ASSERT_EQ(storage.size(), sizes.size());
    for (std::size_t page = 2; page < storage.size(); ++page) {
        EXPECT_EQ(storage[page], storage[1]) << "page " << page;
    }
}

// A service that answers every page with a new cursor: the listing ends at the page limit
// with an error that names it, having asked for exactly that many pages.
TEST(PagedFetchTask, EndsAtThePageLimitWhenTheCursorsNeverEnd) {
    std::size_t served = 0;
    PagedFetchTask<NumberPage> task(
        "GET /numbers",
        [](const ApiConfig&, const std::optional<JsonValue>&) -> RequestResult {
            return HttpRequest{};
        },
        [&served](HttpOutcome, std::vector<std::string> earlier) -> Result<NumberPage> {
            ++served;
            earlier.push_back("x");
            return NumberPage{std::move(earlier), "c" + std::to_string(served)};
        });
    ApiConfig config;
    Result<bool> done = false;
    while (done && !*done) {
        ASSERT_TRUE(task.next_request(config).has_value());
        done = task.take(HttpResponse{});
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(served, kMaxPages);
    EXPECT_EQ(done.error().message(),
              "Paging through GET /numbers stopped: the service still sent a next cursor after "
              "10000 pages, the most that is fetched");
}

// Pages whose bodies have the sizes given, each with a cursor but the last and one item of
// `item_size` bytes, read until the task ends: how many pages were read and how it ended.
std::pair<std::size_t, Result<bool>> read_bodies(const std::vector<std::size_t>& body_sizes,
                                                 std::size_t item_size = 1) {
    std::size_t served = 0;
    PagedFetchTask<NumberPage> task(
        "GET /numbers",
        [](const ApiConfig&, const std::optional<JsonValue>&) -> RequestResult {
            return HttpRequest{};
        },
        [&](HttpOutcome, std::vector<std::string> earlier) -> Result<NumberPage> {
            ++served;
            earlier.push_back(std::string(item_size, 'x'));
            std::optional<std::string> cursor;
            if (served < body_sizes.size()) {
                cursor = "c" + std::to_string(served);
            }
            return NumberPage{std::move(earlier), std::move(cursor)};
        });
    ApiConfig config;
    Result<bool> done = false;
    for (std::size_t size : body_sizes) {
        EXPECT_TRUE(task.next_request(config).has_value());
        HttpResponse response;
        response.body.assign(size, ' ');
        done = task.take(std::move(response));
        if (!done || *done) {
            break;
        }
    }
    return {served, std::move(done)};
}

// The bodies of a listing's pages count towards one limit: up to it the listing goes on,
// the page that passes it ends the listing with an error that names the limit, even when
// that page is the last.
TEST(PagedFetchTask, EndsWhenItsPagesTogetherPassTheSizeLimit) {
    constexpr std::size_t quarter = kMaxListingBytes / 4;
    const std::string message =
        "Paging through GET /numbers stopped: its pages take more than 256 MiB, the most that "
        "is fetched";
    struct Case {
        std::vector<std::size_t> bodies;
        std::size_t served;
        bool fails;
    } cases[] = {
        {{quarter, quarter, quarter, quarter}, 4, false},
        // A page counts at least the object of its one item, the size of a std::string.
        {{quarter, quarter, quarter, quarter - 96, 32, 0, 32}, 7, false},
        {{quarter, quarter, quarter, quarter, 1}, 5, true},
        {{quarter, quarter, quarter, quarter, 1, 1}, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bodies));
        auto [served, done] = read_bodies(c.bodies);
        EXPECT_EQ(served, c.served);
        if (c.fails) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().message(), message);
        } else {
            ASSERT_TRUE(done.has_value());
            EXPECT_TRUE(*done);
        }
    }
}

// What a page's items take counts when it is more than the body that brought them: items of
// a quarter of the limit each, from empty bodies, end the listing on the fourth page, where
// the texts themselves and their objects pass the limit; a little less than that does not.
TEST(PagedFetchTask, ItemsThatTakeMoreThanTheirBodiesCountAsWhatTheyTake) {
    constexpr std::size_t quarter = kMaxListingBytes / 4;
    for (std::size_t item_size : {quarter - 64, quarter}) {
        SCOPED_TRACE(item_size);
        auto [served, done] = read_bodies({0, 0, 0, 0}, item_size);
        EXPECT_EQ(served, 4u);
        EXPECT_EQ(done.has_value(), item_size < quarter);
    }
}

}  // namespace
}  // namespace qcli
