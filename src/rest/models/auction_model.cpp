/*
 * Describes AuctionModel to the generic record reader and debug text. The tuple order below is
 * both the array form's element order and the debug text's field order. Only the two optional
 * fields may be absent from the object form without a missing-field error.
 */
#include "rest/models/auction_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<AuctionModel> {
    static constexpr std::string_view name = "AuctionModel";
    static constexpr auto fields = std::make_tuple(
        field("fid", &AuctionModel::fid), field("instance_type", &AuctionModel::instance_type),
        field("region", &AuctionModel::region), field("capacity", &AuctionModel::capacity),
        field("last_instance_price", &AuctionModel::last_instance_price),
        field("lowest_allocated_price", &AuctionModel::lowest_allocated_price),
        field("adjustable_memory", &AuctionModel::adjustable_memory),
        field("default_image_version", &AuctionModel::default_image_version));
};

QCLI_DEFINE_RECORD_FUNCTIONS(AuctionModel)

}  // namespace qcli
