/*
 * Checks the SSH run helpers with fake time and captured output: wait_for_ssh polls a probe until
 * it answers or time runs out, NodeLines turns byte pieces cut anywhere into prefixed, lossily
 * decoded lines, and print_node_results reads each node's output back from an OutputSpool and
 * counts failures. run_on_nodes runs with ssh kept off PATH, so only its choice of nodes is
 * observed. ScriptedProbe advances the fake clock by each probe's duration, which is the elapsed
 * time the spinner line shows.
 */
#include "commands/ssh/ssh_runs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_time.hpp"

namespace qcli {
namespace {

using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::FakeTime;

// Printed before the first probe; every later line begins with a carriage return and a clear, so
// it is drawn over.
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
            // Moving the fake clock inside the probe makes the time read after it include the
            // probe itself.
            time.now += takes;
            // The nth call gets the nth answer, or the last one once the script runs out, so
            // {false} fails forever.
            return answers[std::min(calls.size(), answers.size()) - 1];
        };
    }
};

TEST(WaitForSsh, AHostThatAnswersAtOnceGetsNoProgressLine) {
    FakeTime time;
    ScriptedProbe probe{time, {true}, 0ms, {}};
    CapturedOutput output;
    ASSERT_TRUE(wait_for_ssh("10.0.0.5", probe.probe(), time.clock(), output.writer()));
    // A success on the first probe clears the waiting line and never sleeps.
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
    // Timeline: the first probe ends at 1.5 s and shows 00:01; a 2 s sleep and the second probe
    // end at 5 s; after another sleep the third probe succeeds at 8.5 s, so there are two sleeps.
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
    // The last spinner line ends with a line break before the error returns, so the terminal is
    // left on a fresh line.
    EXPECT_TRUE(text.ends_with("[02:00] Waiting for SSH on h...\n")) << text;
    // The eleventh line starts the spinner over; a minute and four seconds reads 01:04.
    EXPECT_NE(text.find("⠏ [00:18] Waiting for SSH on h...\r\x1b[K⠋ [00:20]"), std::string::npos);
    EXPECT_NE(text.find("[01:04]"), std::string::npos);
}

std::string node_lines(std::size_t node, const std::vector<std::string_view>& pieces) {
    // add appends completed lines to text as pieces arrive; finish writes out any partial last
    // line with the line break it lacks.
    NodeLines lines(node);
    std::string text;
    for (auto piece : pieces) {
        lines.add(piece, text);
    }
    lines.finish(text);
    return text;
}

// The lines are the same however the bytes are cut into pieces: a cut inside a character, in
// an ill-formed sequence or between "\r" and "\n" changes nothing.
TEST(NodeLines, LinesArePrefixedSplitAtLineBreaksAndDecodedLossilyWhereverPiecesEnd) {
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
        {"\r\n\r", "[node-3] \n[node-3] \r\n"},
        {"cr only\r", "[node-3] cr only\r\n"},
        {"bad \xff\xfe\n", "[node-3] bad \uFFFD\uFFFD\n"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9", "[node-3] \u20AC\U0001F600\u00E9\n"},
        // A character cut short by a line break, at the end, or by another lead byte.
        {"\xe2\x82\n\xf0\x9f\x98", "[node-3] \uFFFD\n[node-3] \uFFFD\n"},
        {"\xe2\xe2\x82\xac\xed\xa0\x80\r\n", "[node-3] \uFFFD\u20AC\uFFFD\uFFFD\uFFFD\n"},
        {"\x80\x80\x80\x80x\xc3", "[node-3] \uFFFD\uFFFD\uFFFD\uFFFDx\uFFFD\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(node_lines(3, {c.bytes}), c.lines);
        std::string_view bytes = c.bytes;
        std::vector<std::string_view> one_by_one;
        // Besides the whole input, every case is fed one byte at a time and then cut at every pair
        // of points a <= b, so empty pieces are tried too.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            one_by_one.push_back(bytes.substr(i, 1));
        }
        EXPECT_EQ(node_lines(3, one_by_one), c.lines);
        for (std::size_t a = 0; a <= bytes.size(); ++a) {
            for (std::size_t b = a; b <= bytes.size(); ++b) {
                EXPECT_EQ(
                    node_lines(3, {bytes.substr(0, a), bytes.substr(a, b - a), bytes.substr(b)}),
                    c.lines)
                    << a << " " << b;
            }
        }
    }
}

// Runs as the workers leave them: the output goes into a spool of small blocks, so that most
// of it is read back from its file.
struct FinishedRuns {
    struct Output {
        std::string out;
        std::string err;
    };
    // runs is what print_node_results reads; outputs holds each run's stdout and stderr until done
    // writes them into the spool.
    NodeRuns runs;
    std::vector<Output> outputs;

    void add(std::size_t node, std::optional<Result<ExitStatus>> result, std::string out = "",
             std::string err = "") {
        runs.runs.push_back(NodeRun{node, std::move(result)});
        outputs.push_back(Output{std::move(out), std::move(err)});
    }

    const NodeRuns& done() {
        // Two spool streams per run, stdout at 2*i and stderr at 2*i+1, keyed by position in runs
        // rather than by node number; each stream gets one append and is then closed.
        runs.spool = std::make_unique<OutputSpool>(::testing::TempDir(), 2 * outputs.size(),
                                                   SpoolLimits{64, 16, 2});
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            EXPECT_TRUE(runs.spool->append(2 * i, outputs[i].out));
            EXPECT_TRUE(runs.spool->append(2 * i + 1, outputs[i].err));
            EXPECT_TRUE(runs.spool->close(2 * i));
            EXPECT_TRUE(runs.spool->close(2 * i + 1));
        }
        return runs;
    }
};

Result<ExitStatus> exited(int code) {
    // A normal exit with the given code and nothing in the second field.
    return ExitStatus{code, std::nullopt};
}

TEST(NodeResults, EveryNodeIsPrintedInOrderBeforeTheFailureCount) {
    FinishedRuns finished;
    std::string many;
    std::string many_lines;
    for (int i = 0; i < 50; ++i) {
        many += "line " + std::to_string(i) + " \xc3\xa9\r\n";
        many_lines += "[node-0] line " + std::to_string(i) + " \u00E9\n";
    }
    finished.add(0, exited(0), many, "e0\n");
    finished.add(2, exited(1), "c");
    finished.add(3, Result<ExitStatus>(fail("Failed to execute ssh: No such file or directory "
                                            "(os error 2)")));
    // Stopped half-way, a line cut short: what was kept comes first, then why.
    finished.add(4,
                 Result<ExitStatus>(fail("Output lost, ssh stopped: Failed to make a temporary "
                                         "file in /gone: No such file or directory (os error "
                                         "2)")),
                 "held\ncut sh", "e4\n");
    // No exit code here, so this node counts as failed although it carries no error.
    finished.add(5, Result<ExitStatus>(ExitStatus{std::nullopt, 9}), "k\n");
    finished.add(6, exited(0), "", "e6");
    CapturedOutput out;
    CapturedOutput err;
    auto result = print_node_results(finished.done(), out.writer(), err.writer());
    ASSERT_FALSE(result);
    // Nodes 2, 3, 4 and 5 fail: a nonzero code, a start error, lost output and no exit code; node
    // 0's stderr alone does not count.
    EXPECT_EQ(result.error().message(), "Command failed on 4 of 6 node(s)");
    EXPECT_EQ(out.text(), many_lines + "[node-2] c\n[node-4] held\n[node-4] cut sh\n[node-5] k\n");
    // A node's stderr comes before its error message, and node 6's stderr without a line break
    // still prints as a whole line.
    EXPECT_EQ(err.text(),
              "[node-0] e0\n[node-3] Failed to execute ssh: No such file or directory (os error "
              "2)\n[node-4] e4\n[node-4] Output lost, ssh stopped: Failed to make a temporary "
              "file in /gone: No such file or directory (os error 2)\n[node-6] e6\n");
}

TEST(NodeResults, AllNodesSucceedingIsSuccessAndARunWithoutResultIsAJoinError) {
    FinishedRuns good;
    good.add(0, exited(0), "x\n");
    CapturedOutput out;
    CapturedOutput err;
    EXPECT_TRUE(print_node_results(good.done(), out.writer(), err.writer()));
    EXPECT_EQ(out.text(), "[node-0] x\n");

    FinishedRuns broken;
    broken.add(0, exited(0), "before\n");
    // A run without a result stops printing there: node 2's output never appears and the error is
    // the join error.
    broken.add(1, std::nullopt);
    broken.add(2, exited(0), "after\n");
    auto result = print_node_results(broken.done(), out.writer(), err.writer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Task join error");
    // out is reused from the first call, so it still holds that line.
    EXPECT_EQ(out.text(), "[node-0] x\n[node-0] before\n");
}

TEST(NodeRuns, OnlyInstancesWithADestinationRunWithTheirPositionAsIndex) {
    InstanceModel with_host;
    with_host.ssh_destination = "qcli-test-host";
    InstanceModel without_host;
    Runtime runtime;
    // No ssh on PATH, so every run fails to start; only the indexes matter here.
    const char* saved = std::getenv("PATH");
    std::string saved_path = saved ? saved : "";
    ::setenv("PATH", "/nonexistent-qcli-test", 1);
    // The instance without ssh_destination is skipped, and the others keep their positions 0 and 2
    // as node numbers.
    auto runs = run_on_nodes(runtime, {with_host, without_host, with_host}, {"true"});
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(runs);
    std::vector<std::size_t> nodes;
    for (auto& run : runs->runs) {
        nodes.push_back(run.node);
        ASSERT_TRUE(run.result);
        ASSERT_FALSE(*run.result);
        EXPECT_EQ(run.result->error().message(),
                  "Failed to execute ssh: No such file or directory (os error 2)");
    }
    EXPECT_EQ(nodes, (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace qcli
