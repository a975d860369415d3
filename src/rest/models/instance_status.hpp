// The state of an instance, in the service's order; the first six (StatusNew to StatusRunning)
// count as active.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

class JsonReader;

enum class InstanceStatus {
    StatusNew,
    StatusConfirmed,
    StatusScheduled,
    StatusInitializing,
    StatusStarting,
    StatusRunning,
    StatusStopping,
    StatusStopped,
    StatusTerminated,
    StatusRelocating,
    StatusPreempting,
    StatusPreempted,
    StatusReplaced,
    StatusPaused,
    StatusError,
};

// The name on the wire ("STATUS_RUNNING").
std::string_view instance_status_wire_name(InstanceStatus status);
// The only text an instance status is shown as ("StatusRunning").
std::string_view instance_status_name(InstanceStatus status);

bool from_json(JsonReader& reader, InstanceStatus& out);
void append_debug_text(std::string& out, InstanceStatus value);
std::string debug_text(InstanceStatus value);

}  // namespace qcli
