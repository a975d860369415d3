#include "rest/models/instance_status.hpp"

#include <array>

#include "rest/json_record.hpp"

namespace qcli {
namespace {

constexpr std::array<std::string_view, 15> kWireNames = {
    "STATUS_NEW",        "STATUS_CONFIRMED",  "STATUS_SCHEDULED",  "STATUS_INITIALIZING",
    "STATUS_STARTING",   "STATUS_RUNNING",    "STATUS_STOPPING",   "STATUS_STOPPED",
    "STATUS_TERMINATED", "STATUS_RELOCATING", "STATUS_PREEMPTING", "STATUS_PREEMPTED",
    "STATUS_REPLACED",   "STATUS_PAUSED",     "STATUS_ERROR",
};

constexpr std::array<std::string_view, 15> kNames = {
    "StatusNew",        "StatusConfirmed",  "StatusScheduled",  "StatusInitializing",
    "StatusStarting",   "StatusRunning",    "StatusStopping",   "StatusStopped",
    "StatusTerminated", "StatusRelocating", "StatusPreempting", "StatusPreempted",
    "StatusReplaced",   "StatusPaused",     "StatusError",
};

}  // namespace

std::string_view instance_status_wire_name(InstanceStatus status) {
    return kWireNames[static_cast<std::size_t>(status)];
}

std::string_view instance_status_name(InstanceStatus status) {
    return kNames[static_cast<std::size_t>(status)];
}

bool from_json(JsonReader& reader, InstanceStatus& out) {
    std::size_t index = 0;
    if (!read_enum(reader, kWireNames, index)) {
        return false;
    }
    out = static_cast<InstanceStatus>(index);
    return true;
}

void append_debug_text(std::string& out, InstanceStatus value) {
    out += instance_status_name(value);
}

std::string debug_text(InstanceStatus value) {
    return std::string(instance_status_name(value));
}

}  // namespace qcli
