/*
 * Binds each JSON key of an instance to the InstanceModel member of the same spelling; the macro
 * below builds the header's reading and debug-text functions from this spec.
 */
#include "rest/models/instance_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<InstanceModel> {
    static constexpr std::string_view name = "InstanceModel";
    // Lists all twelve members in declaration order, each under a key spelled like the member;
    // status is read as an InstanceStatus.
    static constexpr auto fields = std::make_tuple(
        field("fid", &InstanceModel::fid), field("name", &InstanceModel::name),
        field("project", &InstanceModel::project), field("created_at", &InstanceModel::created_at),
        field("created_by", &InstanceModel::created_by),
        field("instance_type", &InstanceModel::instance_type),
        field("region", &InstanceModel::region), field("bid", &InstanceModel::bid),
        field("reservation", &InstanceModel::reservation),
        field("ssh_destination", &InstanceModel::ssh_destination),
        field("private_ip", &InstanceModel::private_ip), field("status", &InstanceModel::status));
};

QCLI_DEFINE_RECORD_FUNCTIONS(InstanceModel)

}  // namespace qcli
