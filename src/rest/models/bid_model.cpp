/*
 * Describes BidModel's thirteen fields to the generic record reader and debug text, in the order
 * the array form requires. launch_specification and status are nested values read through their
 * own readers. Only deactivated_at and region may be missing from the object form.
 */
#include "rest/models/bid_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<BidModel> {
    static constexpr std::string_view name = "BidModel";
    static constexpr auto fields = std::make_tuple(
        field("fid", &BidModel::fid), field("name", &BidModel::name),
        field("project", &BidModel::project), field("created_by", &BidModel::created_by),
        field("created_at", &BidModel::created_at),
        field("deactivated_at", &BidModel::deactivated_at),
        field("limit_price", &BidModel::limit_price),
        field("instance_quantity", &BidModel::instance_quantity),
        field("instance_type", &BidModel::instance_type), field("region", &BidModel::region),
        field("instances", &BidModel::instances),
        field("launch_specification", &BidModel::launch_specification),
        field("status", &BidModel::status));
};

QCLI_DEFINE_RECORD_FUNCTIONS(BidModel)

}  // namespace qcli
