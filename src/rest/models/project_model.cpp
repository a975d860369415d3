/*
 * Binds the keys fid, name and created_at to the three string members of ProjectModel; the macro
 * below builds its record functions from this spec.
 */
#include "rest/models/project_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<ProjectModel> {
    static constexpr std::string_view name = "ProjectModel";
    static constexpr auto fields =
        std::make_tuple(field("fid", &ProjectModel::fid), field("name", &ProjectModel::name),
                        field("created_at", &ProjectModel::created_at));
};

QCLI_DEFINE_RECORD_FUNCTIONS(ProjectModel)

}  // namespace qcli
