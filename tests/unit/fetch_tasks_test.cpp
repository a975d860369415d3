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
// it joined them into.
std::vector<std::string> join_pages(const std::vector<std::size_t>& sizes) {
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
        [&pages](HttpOutcome) -> Result<NumberPage> {
            NumberPage page = std::move(pages.front());
            pages.pop_front();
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
        // Past the point where the joined list stops growing eightfold and doubles instead.
        {100000, 200000, 200000, 100000, 5},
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

}  // namespace
}  // namespace qcli
