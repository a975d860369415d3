/*
 * Describes CreateBidRequest's seven fields to the generic record code. None of them is optional,
 * so reading an object needs every key, and the tuple order fixes both the array form and the
 * debug text.
 */
#include "rest/models/create_bid_request.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<CreateBidRequest> {
    static constexpr std::string_view name = "CreateBidRequest";
    static constexpr auto fields = std::make_tuple(
        field("project", &CreateBidRequest::project), field("region", &CreateBidRequest::region),
        field("instance_type", &CreateBidRequest::instance_type),
        field("limit_price", &CreateBidRequest::limit_price),
        field("instance_quantity", &CreateBidRequest::instance_quantity),
        field("name", &CreateBidRequest::name),
        field("launch_specification", &CreateBidRequest::launch_specification));
};

QCLI_DEFINE_RECORD_FUNCTIONS(CreateBidRequest)

}  // namespace qcli
