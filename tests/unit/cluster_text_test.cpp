#include "commands/shared/cluster_text.hpp"

#include <gtest/gtest.h>

namespace qcli {
namespace {

TEST(IsActiveInstanceStatus, UpToRunningOnly) {
    struct Case {
        InstanceStatus status;
        bool active;
    } cases[] = {
        {InstanceStatus::StatusNew, true},         {InstanceStatus::StatusConfirmed, true},
        {InstanceStatus::StatusScheduled, true},   {InstanceStatus::StatusInitializing, true},
        {InstanceStatus::StatusStarting, true},    {InstanceStatus::StatusRunning, true},
        {InstanceStatus::StatusStopping, false},   {InstanceStatus::StatusStopped, false},
        {InstanceStatus::StatusTerminated, false}, {InstanceStatus::StatusRelocating, false},
        {InstanceStatus::StatusPreempting, false}, {InstanceStatus::StatusPreempted, false},
        {InstanceStatus::StatusReplaced, false},   {InstanceStatus::StatusPaused, false},
        {InstanceStatus::StatusError, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_active_instance_status(c.status), c.active) << debug_text(c.status);
    }
}

TEST(ColoredClusterStatus, OneColourPerStatus) {
    EXPECT_EQ(colored_cluster_status(ClusterStatus::Pending), "\x1b[33mPending\x1b[0m");
    EXPECT_EQ(colored_cluster_status(ClusterStatus::Available), "\x1b[32mAvailable\x1b[0m");
    EXPECT_EQ(colored_cluster_status(ClusterStatus::Terminated), "\x1b[31mTerminated\x1b[0m");
}

TEST(CollectProjectNames, TheLaterOfTwoEqualFidsWins) {
    ProjectNames names =
        collect_project_names({{"p1", "first", "t"}, {"p2", "other", "t"}, {"p1", "second", "t"}});
    ASSERT_NE(find_project_name(names, "p1"), nullptr);
    EXPECT_EQ(*find_project_name(names, "p1"), "second");
    EXPECT_EQ(*find_project_name(names, "p2"), "other");
    EXPECT_EQ(find_project_name(names, "P1"), nullptr);
}

}  // namespace
}  // namespace qcli
