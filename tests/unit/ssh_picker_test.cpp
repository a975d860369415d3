/*
 * Checks the SSH instance picker: ssh_candidates filters and orders instances gathered per
 * project, ssh_candidate_row renders one row from an instance-type map and a fixed clock, and
 * choose_ssh_candidate drives a Chooser and writes notes to a writer. The helper instances differ
 * only in name, status and creation time, so every order and row here depends on those three.
 * ScriptedChooser replays answers in order and records each list offered, so a test checks both
 * what was shown and how often the user was asked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "commands/ssh/picker.hpp"
#include "core/rfc3339.hpp"
#include "fake_time.hpp"

namespace qcli {
namespace {

using namespace std::chrono_literals;
using testing::CapturedOutput;

// A fixed now at noon of one day keeps ages exact: a creation at 10:30 that day reads 1h 30m ago,
// and one at noon three days earlier reads 3d 0h ago.
const auto kNow = std::chrono::sys_days{std::chrono::year{2025} / 6 / 15} + 12h;
const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";

// Only name, status and creation time vary, so every row shares the same creator, type and region,
// and the fid is just the name with a prefix.
InstanceModel instance(std::string name, InstanceStatus status, std::string created_at) {
    InstanceModel m;
    m.fid = "inst_" + name;
    m.name = std::move(name);
    m.status = status;
    m.created_at = std::move(created_at);
    m.created_by = "alice";
    m.instance_type = "it_h100";
    m.region = "us-1";
    m.ssh_destination = "10.0.0.1";
    return m;
}

// it_h100 has eight GPUs of a named type and it_cpu sets neither field; any other fid, such as
// it_unknown in the row test, is absent from the map.
InstanceTypeMap types() {
    InstanceTypeModel h100;
    h100.fid = "it_h100";
    h100.num_gpus = 8;
    h100.gpu_type = "H100";
    InstanceTypeModel cpu;
    cpu.fid = "it_cpu";
    return {{"it_h100", h100}, {"it_cpu", cpu}};
}

TEST(SshPicker, CandidatesDropTerminatedAndFailedAndAreNewestFirst) {
    using S = InstanceStatus;
    std::vector<std::vector<InstancePair>> per_project = {
        {{instance("a", S::StatusRunning, "2025-06-01T00:00:00Z"), "p1"},
         {instance("gone", S::StatusTerminated, "2025-06-14T00:00:00Z"), "p1"}},
        {{instance("b", S::StatusStopped, "2025-06-10T00:00:00Z"), "p2"},
         {instance("broken", S::StatusError, "2025-06-12T00:00:00Z"), "p2"},
         {instance("c", S::StatusRunning, "2025-06-01T00:00:00Z"), "p2"}},
    };
    // Terminated and errored instances are dropped, the rest come newest first, and each candidate
    // keeps whether its status is running.
    auto candidates = ssh_candidates(std::move(per_project));
    std::vector<std::string> names;
    std::vector<bool> running;
    for (const auto& c : candidates) {
        names.push_back(c.instance.name);
        running.push_back(c.running);
    }
    // Equal times keep the order of the projects.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(running, (std::vector<bool>{false, true, true}));
}

TEST(SshPicker, RowsShowGpusRegionStatusCreatorAndAgeAndMarkTheUnavailable) {
    struct Case {
        InstanceModel instance;
        bool running;
        std::string row;
    } cases[] = {
        {instance("web", InstanceStatus::StatusRunning, "2025-06-15T10:30:00Z"), true,
         "web | it_h100 | 8x H100 | us-1 | StatusRunning | alice | 1h 30m ago"},
        {[] {
             // An unparsable creation time gives "unknown age" in the row rather than an error.
             auto m = instance("cpu", InstanceStatus::StatusRunning, "x");
             m.instance_type = "it_cpu";
             m.region.reset();
             return m;
         }(),
         true, "cpu | it_cpu | unknown | StatusRunning | alice | unknown age"},
        {[] {
             // The escape byte in this name comes out as U+FFFD, so a name cannot put a control
             // sequence on the terminal; the type missing from the map also leaves out the GPU
             // column.
             auto m = instance("odd\x1b[2J", InstanceStatus::StatusStopped, "2025-06-12T12:00:00Z");
             m.instance_type = "it_unknown";
             return m;
         }(),
         false,
         kRed +
             "odd\uFFFD[2J | it_unknown | us-1 | StatusStopped | alice | 3d 0h ago [unavailable]" +
             kReset},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ssh_candidate_row(SshCandidate{c.instance, c.running}, types(), kNow), c.row);
    }
}

// Answers prompts from a script and keeps what each prompt offered.
struct ScriptedChooser {
    std::deque<Result<std::size_t>> answers;
    std::vector<std::vector<std::string>> offered;

    Chooser chooser() {
        // Each call takes the next scripted answer, either an index or an error, so the script
        // needs one answer per expected prompt.
        return [this](std::string_view prompt, const std::vector<std::string>& items) {
            EXPECT_EQ(prompt,
                      "Select instance to SSH into (unavailable instances cannot be selected)");
            offered.push_back(items);
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

// Already newest first: one running, then unavailable ones at six days, with an unreadable date,
// and at ten and a half days; only the last counts as old and starts hidden.
std::vector<SshCandidate> picker_list() {
    using S = InstanceStatus;
    return {
        {instance("fresh", S::StatusRunning, "2025-06-15T10:00:00Z"), true},
        {instance("recent", S::StatusStopped, "2025-06-09T12:00:00Z"), false},
        {instance("undated", S::StatusPaused, "yesterday"), false},
        {instance("old", S::StatusStopped, "2025-06-05T00:00:00Z"), false},
    };
}

std::vector<std::string> names_in(const std::vector<std::string>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) {
        // Keeps the text up to the first space after an optional leading kRed, which is a row's
        // name; the toggle line starts with another sequence and reduces to that sequence plus
        // three dashes.
        auto start = item.starts_with(kRed) ? kRed.size() : 0;
        names.push_back(item.substr(start, item.find(' ') - start));
    }
    return names;
}

TEST(SshPicker, TheToggleShowsAndHidesOldUnavailableAndARefusedChoiceAsksAgain) {
    // 3 is the toggle in the first list and 4 the toggle once the old row shows; 1 is the stopped
    // instance, refused with a warning and the list offered again; 0 is the running one.
    ScriptedChooser choose{{3, 4, 1, 0}, {}};  // show old, hide them, refused, fresh
    CapturedOutput output;
    auto chosen =
        choose_ssh_candidate(picker_list(), types(), kNow, choose.chooser(), output.writer());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 0u);
    ASSERT_EQ(choose.offered.size(), 4u);
    EXPECT_EQ(names_in(choose.offered[0]),
              (std::vector<std::string>{"fresh", "recent", "undated", "\x1b[90m---"}));
    EXPECT_EQ(choose.offered[0].back(),
              "\x1b[90m--- Show 1 more old unavailable instances ---\x1b[0m");
    EXPECT_EQ(names_in(choose.offered[1]),
              (std::vector<std::string>{"fresh", "recent", "undated", "old", "\x1b[90m---"}));
    EXPECT_EQ(choose.offered[1].back(), "\x1b[90m--- Hide 1 old unavailable instances ---\x1b[0m");
    // Hiding the old rows and a refused choice both bring back exactly the first list.
    EXPECT_EQ(choose.offered[2], choose.offered[0]);
    EXPECT_EQ(choose.offered[3], choose.offered[0]);
    EXPECT_EQ(output.text(),
              "Found 4 instances (1 running)\n"
              "⚠ Cannot SSH into instance 'recent' with status 'StatusStopped'. Please select a "
              "running instance.\n");
}

TEST(SshPicker, ASingleRunningInstanceNeedsNoPromptAndAFailedPromptIsTheSelectionError) {
    ScriptedChooser none{{}, {}};
    CapturedOutput output;
    auto only = std::vector<SshCandidate>{picker_list()[0]};
    auto chosen = choose_ssh_candidate(only, types(), kNow, none.chooser(), output.writer());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(output.text(), "Found 1 running instance: fresh\n");
    EXPECT_TRUE(none.offered.empty());

    // A single instance that is not running is offered, marked, without a toggle.
    ScriptedChooser failing{{std::unexpected(Error("no terminal"))}, {}};
    CapturedOutput output2;
    auto stopped = std::vector<SshCandidate>{picker_list()[1]};
    // The chooser's own error is replaced by the picker's message.
    auto refused =
        choose_ssh_candidate(stopped, types(), kNow, failing.chooser(), output2.writer());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Failed to get user selection");
    EXPECT_EQ(output2.text(), "Found 1 instances (0 running)\n");
    ASSERT_EQ(failing.offered.size(), 1u);
    EXPECT_EQ(names_in(failing.offered[0]), (std::vector<std::string>{"recent"}));
}

}  // namespace
}  // namespace qcli
