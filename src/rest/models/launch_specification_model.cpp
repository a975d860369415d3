/*
 * Binds the JSON keys of a launch specification to LaunchSpecificationModel members of the same
 * spelling, and the macro below builds the record functions from this spec. volumes and ssh_keys
 * are string lists; the other four members are optional, memory_gb as a 32-bit integer.
 */
#include "rest/models/launch_specification_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<LaunchSpecificationModel> {
    static constexpr std::string_view name = "LaunchSpecificationModel";
    static constexpr auto fields =
        std::make_tuple(field("volumes", &LaunchSpecificationModel::volumes),
                        field("ssh_keys", &LaunchSpecificationModel::ssh_keys),
                        field("startup_script", &LaunchSpecificationModel::startup_script),
                        field("kubernetes_cluster", &LaunchSpecificationModel::kubernetes_cluster),
                        field("image_version", &LaunchSpecificationModel::image_version),
                        field("memory_gb", &LaunchSpecificationModel::memory_gb));
};

QCLI_DEFINE_RECORD_FUNCTIONS(LaunchSpecificationModel)

}  // namespace qcli
