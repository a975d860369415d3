/*
 * Binds the keys loc, msg and type to ValidationError; loc is a list whose entries are each read
 * as a ValidationErrorLocInner.
 */
#include "rest/models/validation_error.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<ValidationError> {
    static constexpr std::string_view name = "ValidationError";
    static constexpr auto fields =
        std::make_tuple(field("loc", &ValidationError::loc), field("msg", &ValidationError::msg),
                        field("type", &ValidationError::type));
};

QCLI_DEFINE_RECORD_FUNCTIONS(ValidationError)

}  // namespace qcli
