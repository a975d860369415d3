/*
 * Tests wait_for_instances against a scripted service, a fake clock and captured output. In each
 * poll the bid is fetched, then its instances are fetched in the project of that bid, and one
 * progress line is drawn with a spinner frame, the elapsed time, the status and the ready count.
 * The wait ends with true for a terminated bid and false once enough instances are ready. It ends
 * with the request's error on a failure, and with a timeout error once more than ten minutes have
 * passed before a poll. Polls are 2 seconds apart on the fake clock.
 */
#include "commands/shared/wait_for_instances.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_time.hpp"
#include "ui/progress.hpp"

namespace qcli {
namespace {

using namespace std::chrono;
using testing::CapturedOutput;
using testing::FakeTime;

// Every expected output starts with this line, which is written before the first poll.
const std::string kStart = "Waiting for instance(s) to start... (press Ctrl+C to cancel)\n";

// The fid must be "bid_1" to pass the check in fetch_bid, and "proj_9" is the project the instance
// requests are expected to use.
BidModel bid(BidStatus status, std::int32_t quantity) {
    BidModel b;
    b.fid = "bid_1";
    b.name = "train";
    b.project = "proj_9";
    b.instance_quantity = quantity;
    b.status = status;
    return b;
}

// Only an instance with a non-empty ssh destination counts as ready. One with "" or with no
// destination counts as provisioning.
InstanceModel instance(std::optional<std::string> ssh_destination) {
    InstanceModel i;
    i.fid = "inst";
    i.ssh_destination = std::move(ssh_destination);
    return i;
}

// One answer of the service per poll; the last one repeats.
struct Poll {
    Result<BidModel> bid;
    Result<std::vector<InstanceModel>> instances;
};

// Answers both service calls from the list of polls and advances the fake clock by request_time on
// each call, so one poll costs twice request_time.
struct ScriptedService {
    // `request_time`: how long each request takes on the fake clock.
    ScriptedService(std::vector<Poll> polls, FakeTime* time, milliseconds request_time = 0ms)
        : polls(std::move(polls)), time(time), request_time(request_time) {}

    std::vector<Poll> polls;
    FakeTime* time;
    milliseconds request_time;
    // Counts the fetch_bid calls; the count picks which scripted poll answers.
    std::size_t bid_requests = 0;
    std::vector<std::pair<std::string, std::string>> instance_requests;  // project, bid fid

    // After the first bid request this is polls[0]; past the end of the list the last poll
    // repeats. It must not run before any fetch_bid, since index 0 - 1 would make at() throw.
    const Poll& current() const { return polls.at(std::min(bid_requests, polls.size()) - 1); }

    // The lambdas capture this, so the ScriptedService must outlive every use of the returned
    // service.
    BidWatchService service() {
        return BidWatchService{
            .fetch_bid =
                [this](const std::string& fid) {
                    EXPECT_EQ(fid, "bid_1");
                    ++bid_requests;
                    time->now += request_time;
                    return current().bid;
                },
            .fetch_bid_instances =
                [this](const std::string& project, const std::string& fid) {
                    // Recorded so the tests can check that each poll asks in the bid's project.
                    instance_requests.emplace_back(project, fid);
                    time->now += request_time;
                    return current().instances;
                },
        };
    }
};

// The spinner frame cycles through ten frames by poll index, so poll 12 draws frame 2.
std::string line(int poll, seconds elapsed, const std::string& text) {
    return progress_line(kSpinnerFrames[poll % 10], elapsed, text);
}

const std::string kDone2 =
    "\n\nAll 2 instance(s) are now running!\nUse 'qcli ssh train' to connect.\n";

// Trace of the second case. With no expected count, the bid's quantity is read on every poll. Poll
// 2 has one ready instance and two without a destination, giving "1/2 (2 provisioning)". Poll 3
// has quantity 3 and three ready, giving "3/3".
TEST(WaitForInstances, EndsOnReadyOrTerminatedBidsWithTheirLines) {
    using S = BidStatus;
    auto ready = [] { return instance("10.0.0.1"); };
    struct Case {
        const char* what;
        std::optional<std::int32_t> expected_count;
        std::vector<Poll> polls;
        bool terminated;
        std::string output;  // after the start line
    } cases[] = {
        {"ready on the first poll",
         2,
         {{bid(S::Allocated, 2), std::vector{ready(), ready()}}},
         false,
         line(0, 0s, "Allocated | Instances: 2/2") + kDone2},
        {"open, then provisioning, then ready; the quantity read afresh each poll",
         std::nullopt,
         {{bid(S::Open, 2), std::vector<InstanceModel>{}},
          {bid(S::Allocated, 2), std::vector{ready(), instance(""), instance(std::nullopt)}},
          {bid(S::Allocated, 3), std::vector{ready(), ready(), ready()}}},
         false,
         line(0, 0s, "Open | Instances: 0/2") +
             line(1, 2s, "Allocated | Instances: 1/2 (2 provisioning)") +
             line(2, 4s, "Allocated | Instances: 3/3") +
             "\n\nAll 3 instance(s) are now running!\nUse 'qcli ssh train' to connect.\n"},
        {"more ready than expected reports the ready count",
         1,
         {{bid(S::Allocated, 1), std::vector{ready(), ready()}}},
         false,
         line(0, 0s, "Allocated | Instances: 2/1") + kDone2},
        {"an expected count of zero is met by an allocated bid at once",
         0,
         {{bid(S::Allocated, 4), std::vector<InstanceModel>{}}},
         false,
         line(0, 0s, "Allocated | Instances: 0/0") +
             "\n\nAll 0 instance(s) are now running!\nUse 'qcli ssh train' to connect.\n"},
        {"allocated with too few instances goes on; an open bid never ends the wait",
         3,
         {{bid(S::Allocated, 3), std::vector{ready(), ready()}},
          {bid(S::Open, 0), std::vector<InstanceModel>{}},
          {bid(S::Terminated, 3), std::vector{ready()}}},
         true,
         line(0, 0s, "Allocated | Instances: 2/3") + line(1, 2s, "Open | Instances: 0/3") +
             line(2, 4s, "Terminated | Instances: 1/3") + "\n"},
        {"terminated on the first poll still draws its line",
         std::nullopt,
         {{bid(S::Terminated, 1), std::vector<InstanceModel>{}}},
         true,
         line(0, 0s, "Terminated | Instances: 0/1") + "\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTime time;
        // The clock does not start at zero, so the lines show that elapsed time is measured from
        // the start of the wait.
        time.now += 1000s;
        ScriptedService scripted{c.polls, &time};
        CapturedOutput output;
        auto result = wait_for_instances(c.expected_count, scripted.service(), time.clock(),
                                         output.writer(), "bid_1", "train");
        ASSERT_TRUE(result) << result.error().chain_text();
        EXPECT_EQ(*result, c.terminated);
        EXPECT_EQ(output.text(), kStart + c.output);
        EXPECT_EQ(scripted.bid_requests, c.polls.size());
        // There is no sleep after the final poll: three polls give two sleeps.
        EXPECT_EQ(time.sleeps, std::vector<milliseconds>(c.polls.size() - 1, 2000ms));
        // The instances are asked for in the project of the bid just fetched.
        EXPECT_EQ(scripted.instance_requests, (std::vector<std::pair<std::string, std::string>>(
                                                  c.polls.size(), {"proj_9", "bid_1"})));
    }
}

// When the instance list fails on the first poll, no line is drawn at all, so a line appears only
// after both requests of a poll succeed.
TEST(WaitForInstances, AFailedRequestEndsTheWaitWithItsErrorAndNoLineBreak) {
    Result<BidModel> bid_failure = fail("ApiError { Transport }");
    Result<std::vector<InstanceModel>> list_failure = fail("ApiError { Json }");
    struct Case {
        std::vector<Poll> polls;
        std::string error;
        std::string output;
    } cases[] = {
        {{{bid(BidStatus::Open, 1), std::vector<InstanceModel>{}},
          {bid_failure, std::vector<InstanceModel>{}}},
         "ApiError { Transport }",
         line(0, 0s, "Open | Instances: 0/1")},
        {{{bid(BidStatus::Open, 1), list_failure}}, "ApiError { Json }", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        FakeTime time;
        ScriptedService scripted{c.polls, &time};
        CapturedOutput output;
        auto result = wait_for_instances(std::nullopt, scripted.service(), time.clock(),
                                         output.writer(), "bid_1", "train");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_EQ(output.text(), kStart + c.output);
    }
}

// With 0ms requests, polls run at 0, 2, … 600 s, 301 of them. With 1000ms requests, each poll adds
// 2 s before its line, which is drawn at 602 s. Each poll, the last included, is followed by a
// sleep before the check that gives up.
TEST(WaitForInstances, GivesUpOnlyWhenMoreThanTenMinutesHavePassedBeforeAPoll) {
    struct Case {
        milliseconds request_time;
        std::size_t polls;
        const char* last_time;  // of the last line drawn
    } cases[] = {
        // Polls at 0, 2, ... 600 s: the one at exactly 600 s still runs.
        {0ms, 301, "10:00"},
        // Polls at 0, 4, ... 600 s, each 2 s of requests: the last one shows 10:02.
        {1000ms, 151, "10:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polls);
        FakeTime time;
        // Preempting never ends the wait, so only the timeout can end it.
        ScriptedService scripted{
            {{bid(BidStatus::Preempting, 1), std::vector<InstanceModel>{}}}, &time, c.request_time};
        CapturedOutput output;
        auto result = wait_for_instances(1, scripted.service(), time.clock(), output.writer(),
                                         "bid_1", "train");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Timeout waiting for instances to start (10 minutes)");
        EXPECT_EQ(scripted.bid_requests, c.polls);
        // The interval is kept between every two polls and nowhere else.
        EXPECT_EQ(time.sleeps, std::vector<milliseconds>(c.polls, 2000ms));
        std::string text = output.text();
        // The last line uses spinner frame (polls - 1) % 10 and the elapsed time in minutes and
        // seconds.
        std::string last = fmt::format("{} [{}] Preempting | Instances: 0/1\n",
                                       kSpinnerFrames[(c.polls - 1) % 10], c.last_time);
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last);
    }
}

}  // namespace
}  // namespace qcli
