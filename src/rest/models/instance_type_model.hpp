// A machine type; counts and sizes in 32-bit integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/debug_text.hpp"

namespace qcli {

// Only declared here, because the functions below take the reader by reference.
class JsonReader;

// Integers start at 0 and strings empty, so a default value is fully defined before any key is
// read.
struct InstanceTypeModel {
    std::string fid;
    std::string name;
    std::int32_t num_cpus = 0;
    std::string cpu_type;
    std::int32_t ram_gb = 0;
    std::int32_t num_gpus = 0;
    std::string gpu_type;
    std::int32_t gpu_memory_gb = 0;
    std::string gpu_socket;
    std::int32_t local_storage_gb = 0;
    // The only member that can hold no value at all.
    std::optional<std::string> network_type;
    std::int32_t ib_count = 0;
    std::int32_t bridge_count = 0;

    // Compares all thirteen members.
    bool operator==(const InstanceTypeModel&) const = default;
};

bool from_json(JsonReader& reader, InstanceTypeModel& out);
void append_debug_text(std::string& out, const InstanceTypeModel& value);
std::string debug_text(const InstanceTypeModel& value);

}  // namespace qcli
