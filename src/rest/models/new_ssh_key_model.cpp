/*
 * Binds the six JSON keys of an SSH key record to NewSshKeyModel members spelled the same; the
 * macro below builds the record functions from this spec, with required read as a bool.
 */
#include "rest/models/new_ssh_key_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<NewSshKeyModel> {
    static constexpr std::string_view name = "NewSshKeyModel";
    static constexpr auto fields =
        std::make_tuple(field("fid", &NewSshKeyModel::fid), field("name", &NewSshKeyModel::name),
                        field("project", &NewSshKeyModel::project),
                        field("public_key", &NewSshKeyModel::public_key),
                        field("created_at", &NewSshKeyModel::created_at),
                        field("required", &NewSshKeyModel::required));
};

QCLI_DEFINE_RECORD_FUNCTIONS(NewSshKeyModel)

}  // namespace qcli
