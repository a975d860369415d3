/*
 * Maps InstanceStatus to its two spellings: the upper-case name used on the wire and the
 * enumerator's own name used for display. Both arrays are indexed by the enumerator's value, so
 * their order must follow the enum's declaration.
 */
#include "rest/models/instance_status.hpp"

#include <array>

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct EnumSpec<InstanceStatus> {
    // Fifteen entries, one per enumerator: StatusRunning has value 5, and index 5 holds
    // STATUS_RUNNING.
    static constexpr std::array<std::string_view, 15> wire_names = {
        "STATUS_NEW",        "STATUS_CONFIRMED",  "STATUS_SCHEDULED",  "STATUS_INITIALIZING",
        "STATUS_STARTING",   "STATUS_RUNNING",    "STATUS_STOPPING",   "STATUS_STOPPED",
        "STATUS_TERMINATED", "STATUS_RELOCATING", "STATUS_PREEMPTING", "STATUS_PREEMPTED",
        "STATUS_REPLACED",   "STATUS_PAUSED",     "STATUS_ERROR",
    };
    static constexpr std::array<std::string_view, 15> names = {
        "StatusNew",        "StatusConfirmed",  "StatusScheduled",  "StatusInitializing",
        "StatusStarting",   "StatusRunning",    "StatusStopping",   "StatusStopped",
        "StatusTerminated", "StatusRelocating", "StatusPreempting", "StatusPreempted",
        "StatusReplaced",   "StatusPaused",     "StatusError",
    };
};

std::string_view instance_status_wire_name(InstanceStatus status) {
    return EnumSpec<InstanceStatus>::wire_names[static_cast<std::size_t>(status)];
}

std::string_view instance_status_name(InstanceStatus status) {
    return enum_name(status);
}

QCLI_DEFINE_ENUM_FUNCTIONS(InstanceStatus)

}  // namespace qcli
