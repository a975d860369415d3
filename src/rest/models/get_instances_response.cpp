/*
 * Binds the JSON keys data and next_cursor to the members of GetInstancesResponse; the macro below
 * builds the record functions declared in its header from this spec.
 */
#include "rest/models/get_instances_response.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<GetInstancesResponse> {
    static constexpr std::string_view name = "GetInstancesResponse";
    static constexpr auto fields =
        std::make_tuple(field("data", &GetInstancesResponse::data),
                        field("next_cursor", &GetInstancesResponse::next_cursor));
};

QCLI_DEFINE_RECORD_FUNCTIONS(GetInstancesResponse)

}  // namespace qcli
