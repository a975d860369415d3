/*
 * Binds the single JSON key detail to HttpValidationError, whose record functions the macro below
 * builds from this spec.
 */
#include "rest/models/http_validation_error.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<HttpValidationError> {
    static constexpr std::string_view name = "HttpValidationError";
    static constexpr auto fields = std::make_tuple(field("detail", &HttpValidationError::detail));
};

QCLI_DEFINE_RECORD_FUNCTIONS(HttpValidationError)

}  // namespace qcli
