#include "commands/ssh/ssh_runs.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake_time.hpp"

namespace qcli {
namespace {

using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::FakeTime;

constexpr std::string_view kWaiting =
    "Waiting for SSH to become available... (press Ctrl+C to cancel)";

// A probe that answers from a script (the last answer repeats) and takes `takes` each time.
struct ScriptedProbe {
    FakeTime& time;
    std::vector<bool> answers;
    std::chrono::milliseconds takes{0};
    std::vector<std::vector<std::string>> calls;

    SshProbe probe() {
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            time.now += takes;
            return answers[std::min(calls.size(), answers.size()) - 1];
        };
    }
};

TEST(WaitForSsh, AHostThatAnswersAtOnceGetsNoProgressLine) {
    FakeTime time;
    ScriptedProbe probe{time, {true}, 0ms, {}};
    CapturedOutput output;
    ASSERT_TRUE(wait_for_ssh("10.0.0.5", probe.probe(), time.clock(), output.writer()));
    EXPECT_EQ(output.text(), std::string(kWaiting) + "\r\x1b[KSSH is ready!\n");
    EXPECT_TRUE(time.sleeps.empty());
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0], (std::vector<std::string>{
                                  "ssh", "-o", "ConnectTimeout=5", "-o", "StrictHostKeyChecking=no",
                                  "-o", "BatchMode=yes", "ubuntu@10.0.0.5", "true"}));
}

TEST(WaitForSsh, FailedProbesDrawTheSpinnerWithTheTimeAfterTheProbe) {
    FakeTime time;
    ScriptedProbe probe{time, {false, false, true}, 1500ms, {}};
    CapturedOutput output;
    ASSERT_TRUE(wait_for_ssh("h", probe.probe(), time.clock(), output.writer()));
    // Probes end at 1.5 s and 5 s; the line shows whole seconds.
    EXPECT_EQ(output.text(), std::string(kWaiting) +
                                 "\r\x1b[K⠋ [00:01] Waiting for SSH on h..."
                                 "\r\x1b[K⠙ [00:05] Waiting for SSH on h..."
                                 "\r\x1b[KSSH is ready!\n");
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
}

TEST(WaitForSsh, GivesUpOnceMoreThanTwoMinutesHavePassedBeforeAProbe) {
    FakeTime time;
    ScriptedProbe probe{time, {false}, 0ms, {}};
    CapturedOutput output;
    auto result = wait_for_ssh("h", probe.probe(), time.clock(), output.writer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Timeout waiting for SSH to become available (2 minutes)");
    // A probe at 0, 2, ..., 120 s: exactly 120 s is not yet over the limit.
    EXPECT_EQ(probe.calls.size(), 61u);
    std::string text = output.text();
    EXPECT_TRUE(text.ends_with("[02:00] Waiting for SSH on h...\n")) << text;
    // The eleventh line starts the spinner over; a minute and four seconds reads 01:04.
    EXPECT_NE(text.find("⠏ [00:18] Waiting for SSH on h...\r\x1b[K⠋ [00:20]"), std::string::npos);
    EXPECT_NE(text.find("[01:04]"), std::string::npos);
}

TEST(NodeOutput, LinesArePrefixedSplitAtLineBreaksAndDecodedLossily) {
    struct Case {
        std::string bytes;
        std::string lines;
    } cases[] = {
        {"", ""},
        {"a\nb\n", "[node-3] a\n[node-3] b\n"},
        {"a\r\nb\r\n", "[node-3] a\n[node-3] b\n"},
        {"last", "[node-3] last\n"},
        {"a\n\nb", "[node-3] a\n[node-3] \n[node-3] b\n"},
        {"\n", "[node-3] \n"},
        {"cr only\r", "[node-3] cr only\r\n"},
        {"bad \xff\xfe\n", "[node-3] bad \uFFFD\uFFFD\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node_output_lines(3, c.bytes), c.lines) << c.bytes;
    }
}

NodeResult exited(std::size_t node, int code, std::string out, std::string err) {
    return NodeOutput{node,
                      ChildOutput{ExitStatus{code, std::nullopt}, std::move(out), std::move(err)}};
}

// Results handed in as finished tasks of a runtime, in node order.
struct FinishedTasks {
    Runtime runtime;
    std::vector<NodeTask> tasks;

    void add(std::size_t node, std::function<NodeResult()> fn) {
        tasks.push_back(NodeTask{node, runtime.spawn(std::move(fn))});
    }
};

TEST(NodeResults, EveryNodeIsPrintedInOrderBeforeTheFailureCount) {
    FinishedTasks finished;
    finished.add(0, [] { return exited(0, 0, "a\n", "e0\n"); });
    finished.add(2, [] { return exited(2, 1, "c", ""); });
    finished.add(3, [] { return NodeResult(fail("No such file or directory (os error 2)")); });
    finished.add(5, [] {
        return NodeResult(NodeOutput{5, ChildOutput{ExitStatus{std::nullopt, 9}, "k\n", ""}});
    });
    finished.add(6, [] { return exited(6, 0, "", "e6"); });
    CapturedOutput out;
    CapturedOutput err;
    auto result = print_node_results(std::move(finished.tasks), out.writer(), err.writer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Command failed on 3 of 5 node(s)");
    EXPECT_EQ(out.text(), "[node-0] a\n[node-2] c\n[node-5] k\n");
    EXPECT_EQ(err.text(),
              "[node-0] e0\n[node-3] Failed to execute ssh: No such file or directory (os error "
              "2)\n[node-6] e6\n");
}

TEST(NodeResults, AllNodesSucceedingIsSuccessAndAFailedTaskIsAJoinError) {
    FinishedTasks good;
    good.add(0, [] { return exited(0, 0, "x\n", ""); });
    CapturedOutput out;
    CapturedOutput err;
    EXPECT_TRUE(print_node_results(std::move(good.tasks), out.writer(), err.writer()));
    EXPECT_EQ(out.text(), "[node-0] x\n");

    FinishedTasks broken;
    broken.add(0, []() -> NodeResult { throw std::runtime_error("lost"); });
    auto result = print_node_results(std::move(broken.tasks), out.writer(), err.writer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Task join error");
}

TEST(NodeTasks, OnlyInstancesWithADestinationGetATaskWithTheirPositionAsIndex) {
    InstanceModel with_host;
    with_host.ssh_destination = "qcli-test-host";
    InstanceModel without_host;
    Runtime runtime;
    // No ssh on PATH, so every task fails to start; only the indexes matter here.
    const char* saved = std::getenv("PATH");
    std::string saved_path = saved ? saved : "";
    ::setenv("PATH", "/nonexistent-qcli-test", 1);
    auto tasks = spawn_node_ssh_tasks(runtime, {with_host, without_host, with_host}, {"true"});
    ASSERT_TRUE(tasks);
    std::vector<std::size_t> nodes;
    for (auto& task : *tasks) {
        nodes.push_back(task.node);
        auto joined = task.handle.join();
        ASSERT_TRUE(joined);
        ASSERT_FALSE(*joined);
        EXPECT_EQ(joined->error().message(), "No such file or directory (os error 2)");
    }
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(nodes, (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace qcli
