/*
 * Binds the seven JSON keys of a teammate to TeammateResponse members spelled the same; the macro
 * below builds the record functions from this spec. project_ids is a string list, and four members
 * are optional.
 */
#include "rest/models/teammate_response.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<TeammateResponse> {
    static constexpr std::string_view name = "TeammateResponse";
    static constexpr auto fields = std::make_tuple(
        field("id", &TeammateResponse::id), field("fid", &TeammateResponse::fid),
        field("user_name", &TeammateResponse::user_name), field("email", &TeammateResponse::email),
        field("organization_role", &TeammateResponse::organization_role),
        field("project_ids", &TeammateResponse::project_ids),
        field("deactivated_at", &TeammateResponse::deactivated_at));
};

QCLI_DEFINE_RECORD_FUNCTIONS(TeammateResponse)

}  // namespace qcli
