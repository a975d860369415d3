/*
 * Binds the JSON keys data and next_cursor to the members of GetBidsResponse, from which the macro
 * below builds its record functions.
 */
#include "rest/models/get_bids_response.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<GetBidsResponse> {
    static constexpr std::string_view name = "GetBidsResponse";
    static constexpr auto fields = std::make_tuple(
        field("data", &GetBidsResponse::data), field("next_cursor", &GetBidsResponse::next_cursor));
};

QCLI_DEFINE_RECORD_FUNCTIONS(GetBidsResponse)

}  // namespace qcli
