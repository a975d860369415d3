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

// One page of a listing as it comes: the bytes of its body and what its one item takes
// once read.
struct PageSize {
    std::size_t body;
    std::size_t item;
};

// Pages of the sizes given, each with a cursor but the last, read until the task ends while
// `earlier` bytes of the command's budget are held elsewhere. As the HTTP client and the
// record reader would, a body is charged as it arrives (an exchange whose body does not fit
// fails) and given back once read, and an item is charged as it is made. How many pages
// were read and how the task ended.
std::pair<std::size_t, Result<bool>> read_pages(const std::vector<PageSize>& pages,
                                                std::size_t earlier = 0) {
    ApiConfig config;
    EXPECT_TRUE(config.budget->charge(earlier));
    std::size_t served = 0;
    std::size_t items_held = 0;
    std::shared_ptr<BudgetCharge> charge;
    PagedFetchTask<NumberPage> task(
        "GET /numbers",
        [](const ApiConfig&, const std::optional<JsonValue>&) -> RequestResult {
            return HttpRequest{};
        },
        [&](HttpOutcome outcome, std::vector<std::string> earlier) -> Result<NumberPage> {
            std::size_t item = pages[served++].item;
            if (!outcome) {
                return fail("the transfer failed");
            }
            if (!charge->add(item)) {
                return fail("the reading failed");
            }
            items_held += item;
            earlier.push_back("x");
            std::optional<std::string> cursor;
            if (served < pages.size()) {
                cursor = "c" + std::to_string(served);
            }
            return NumberPage{std::move(earlier), std::move(cursor)};
        });
    Result<bool> done = false;
    for (const PageSize& page : pages) {
        auto request = task.next_request(config);
        EXPECT_TRUE(request.has_value());
        charge = request->charge;
        HttpResponse response;
        response.body_charge = BudgetShare(charge);
        HttpOutcome outcome = std::move(response);
        if (!outcome->body_charge.add(page.body)) {
            outcome = std::unexpected(HttpError{HttpError::Kind::Body, "http://x", "spent"});
        }
        done = task.take(std::move(outcome));
        if (!done || *done) {
            break;
        }
    }
    // The bodies given back, the items still held.
    EXPECT_EQ(config.budget->held(), earlier + items_held);
    return {served, std::move(done)};
}

// A listing goes on while what its command holds fits in the budget, each page's body held
// only while it is received and read; the page whose body or items pass it ends the listing
// with an error that names the listing and the limit, even when that page is the last, and
// whatever the transfer or the reading failed with on the way gives way to it. The error
// tells whether the listing's own pages passed the limit or the command's answers together.
TEST(PagedFetchTask, EndsWhenItsCommandsBudgetIsSpentWhileAPageIsReceivedOrRead) {
    constexpr std::size_t limit = kMaxFetchedBytes;
    constexpr std::size_t quarter = limit / 4;
    const std::string alone =
        "Paging through GET /numbers stopped: its pages take more than 256 MiB, the most that "
        "is fetched";
    const std::string together =
        "Paging through GET /numbers stopped: the command's answers take more than 256 MiB "
        "together, the most that is held at once";
    struct Case {
        const char* name;
        std::vector<PageSize> pages;
        std::size_t earlier;
        std::size_t served;
        const std::string* error;
    } cases[] = {
        {"bodies of the whole budget, one at a time", {{limit, 0}, {limit, 0}}, 0, 2, nullptr},
        {"items up to the budget",
         {{0, quarter}, {0, quarter}, {0, quarter}, {0, quarter}},
         0,
         4,
         nullptr},
        {"items past it on the last page",
         {{0, quarter}, {0, quarter}, {0, quarter}, {0, quarter + 1}},
         0,
         4,
         &alone},
        {"a body past it with the items", {{0, quarter}, {limit - quarter + 1, 0}}, 0, 2, &alone},
        {"items past it with what others hold",
         {{0, quarter}, {0, quarter}, {0, 0}},
         3 * quarter,
         2,
         &together},
        {"a body past what the items left",
         {{quarter, quarter}, {quarter * 3, 0}},
         1,
         2,
         &together},
        {"a body past what others hold", {{0, 1}, {quarter, 0}}, limit - quarter, 2, &together},
        {"a body and its items past it together",
         {{quarter, quarter + 1}},
         quarter * 2,
         1,
         &together},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [served, done] = read_pages(c.pages, c.earlier);
        EXPECT_EQ(served, c.served);
        if (c.error != nullptr) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().message(), *c.error);
        } else {
            ASSERT_TRUE(done.has_value());
            EXPECT_TRUE(*done);
        }
    }
}

// A single request ends with the size error when its answer spends the budget, worded for an
// answer rather than pages, and with its own error otherwise.
TEST(SingleFetchTask, EndsWithTheSizeErrorWhenItsAnswerSpendsTheBudget) {
    for (bool spend : {false, true}) {
        SCOPED_TRACE(spend);
        ApiConfig config;
        SingleFetchTask<int> task(
            "GET /one", [](const ApiConfig&) -> RequestResult { return HttpRequest{}; },
            [&](HttpOutcome outcome) -> Result<int> {
                (void)outcome->body_charge.add(spend ? kMaxFetchedBytes + 1 : 1);
                return fail("the reading failed");
            },
            [](int&& value) { return value; });
        auto request = task.next_request(config);
        ASSERT_TRUE(request.has_value());
        HttpResponse response;
        response.body_charge = BudgetShare(request->charge);
        Result<bool> done = task.take(std::move(response));
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().message(),
                  spend ? "Fetching GET /one stopped: its answer takes more than 256 MiB, the "
                          "most that is fetched"
                        : "the reading failed");
    }
}

// The records of a fetch stay charged while they are held: for the rest of the command when
// its value is taken plainly, until the value goes when it is taken held, and not at all once
// a fetch that failed or was never finished goes.
TEST(Fetch, RecordsStayChargedWhileTheirValueIsHeld) {
    ApiConfig config;
    auto make = [] {
        return Fetch<int>(std::make_unique<SingleFetchTask<int>>(
            "GET /one", [](const ApiConfig&) -> RequestResult { return HttpRequest{}; },
            [](HttpOutcome outcome) -> Result<int> {
                if (!outcome->body_charge.charge()->add(1000)) {
                    return fail("the reading failed");
                }
                return 7;
            },
            [](int&& value) { return value; }));
    };
    auto answer = [&](Fetch<int>& fetch) {
        auto request = fetch.task().next_request(config);
        HttpResponse response;
        response.body_charge = BudgetShare(request->charge);
        ASSERT_TRUE(response.body_charge.add(500));
        ASSERT_TRUE(fetch.task().take(std::move(response)).value());
    };
    {
        Fetch<int> fetch = make();
        answer(fetch);
        // The body went with its response; the records stay with the fetch.
        EXPECT_EQ(config.budget->held(), 1000u);
    }
    EXPECT_EQ(config.budget->held(), 0u);
    {
        Fetch<int> fetch = make();
        answer(fetch);
        Held<int> held = std::move(fetch).held();
        EXPECT_EQ(held.value, 7);
        EXPECT_EQ(config.budget->held(), 1000u);
    }
    EXPECT_EQ(config.budget->held(), 0u);
    {
        Fetch<int> fetch = make();
        answer(fetch);
        EXPECT_EQ(std::move(fetch).value(), 7);
    }
    EXPECT_EQ(config.budget->held(), 1000u);
}

}  // namespace
}  // namespace qcli
