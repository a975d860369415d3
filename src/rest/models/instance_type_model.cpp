/*
 * Binds the thirteen JSON keys of a machine type to InstanceTypeModel members of the same
 * spelling, and the macro below builds the record functions from this spec. The integer keys fill
 * std::int32_t members, and network_type fills the one optional member.
 */
#include "rest/models/instance_type_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<InstanceTypeModel> {
    static constexpr std::string_view name = "InstanceTypeModel";
    static constexpr auto fields = std::make_tuple(
        field("fid", &InstanceTypeModel::fid), field("name", &InstanceTypeModel::name),
        field("num_cpus", &InstanceTypeModel::num_cpus),
        field("cpu_type", &InstanceTypeModel::cpu_type),
        field("ram_gb", &InstanceTypeModel::ram_gb),
        field("num_gpus", &InstanceTypeModel::num_gpus),
        field("gpu_type", &InstanceTypeModel::gpu_type),
        field("gpu_memory_gb", &InstanceTypeModel::gpu_memory_gb),
        field("gpu_socket", &InstanceTypeModel::gpu_socket),
        field("local_storage_gb", &InstanceTypeModel::local_storage_gb),
        field("network_type", &InstanceTypeModel::network_type),
        field("ib_count", &InstanceTypeModel::ib_count),
        field("bridge_count", &InstanceTypeModel::bridge_count));
};

QCLI_DEFINE_RECORD_FUNCTIONS(InstanceTypeModel)

}  // namespace qcli
