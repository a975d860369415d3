/*
 * Turns the body of an error answer into one of the per-endpoint error enums declared in the
 * header, and gives each enum its debug text. A macro defines, for each enum, the four functions
 * the header declares for it, and all reading goes through read_error_enum. That function first
 * takes the body as one generic JSON value. Only for enums that also hold Status422 does it read
 * the same text a second time as a validation error. read_error_entity applies this to a whole
 * body string and yields nothing when the body does not read.
 */
#include "rest/api_error.hpp"

#include "core/json_reader.hpp"
#include "rest/from_json.hpp"

namespace qcli {
namespace {

// Reached through std::visit in the macro's append_debug_text, which needs one overload for every
// alternative any enum holds.
void append_variant(std::string& out, const Status422& value) {
    out += "Status422(";
    append_debug_text(out, value.value);
    out += ")";
}

// Shows the generic JSON value, so any error body that read as JSON still appears in the user's
// error text.
void append_variant(std::string& out, const UnknownValue& value) {
    out += "UnknownValue(";
    append_debug_text(out, value.value);
    out += ")";
}

// The body is taken whole as a generic value first (so it must be one JSON document);
// then, where the enum knows validation failures, the same text is read again as one.
template <typename E>
bool read_error_enum(JsonReader& reader, E& out) {
    reader.peek();
    // This offset and the one after read_value mark off the exact text of the value, which is cut
    // out below for a second reading.
    const std::size_t start = reader.offset();
    JsonValue value;
    // A body that is not one JSON value fails here for every enum, before Status422 is ever tried.
    if (!reader.read_value(value)) {
        return false;
    }
    // Decided at compile time: enums declared with two alternatives hold Status422 and
    // UnknownValue, while enums with one hold only UnknownValue and skip this block.
    if constexpr (std::variant_size_v<decltype(out.value)> == 2) {
        // Uses a fresh reader over just that text, so a failed attempt leaves the outer reader
        // where read_value stopped.
        JsonReader again(reader.text().substr(start, reader.offset() - start));
        HttpValidationError validation;
        // finish must succeed as well; if either call fails, the generic value read above is kept
        // instead.
        if (read_field_value(again, validation) && again.finish()) {
            out.value = Status422{std::move(validation)};
            return true;
        }
    }
    // value is moved only here; the Status422 attempt worked from the text, not from value.
    out.value = UnknownValue{std::move(value)};
    return true;
}

}  // namespace

// For each enum, read_error_entity returns nullopt whenever from_json_text gives no value, and
// otherwise the value it read.
#define QCLI_DEFINE_ERROR_ENUM(Name)                                                            \
    bool from_json(JsonReader& reader, Name& out) {                                             \
        return read_error_enum(reader, out);                                                    \
    }                                                                                           \
    void append_debug_text(std::string& out, const Name& value) {                               \
        std::visit([&out](const auto& variant) { append_variant(out, variant); }, value.value); \
    }                                                                                           \
    std::string debug_text(const Name& value) {                                                 \
        std::string out;                                                                        \
        append_debug_text(out, value);                                                          \
        return out;                                                                             \
    }                                                                                           \
    template <>                                                                                 \
    std::optional<Name> read_error_entity<Name>(std::string_view body) {                        \
        auto entity = from_json_text<Name>(body);                                               \
        if (!entity) {                                                                          \
            return std::nullopt;                                                                \
        }                                                                                       \
        return std::move(*entity);                                                              \
    }

// One line per enum declared in the header; an enum declared there but not defined here leaves its
// functions undefined at link time.
QCLI_DEFINE_ERROR_ENUM(GetProjectsV2ProjectsGetError)
QCLI_DEFINE_ERROR_ENUM(GetSshKeysV2SshKeysGetError)
QCLI_DEFINE_ERROR_ENUM(GetMyTeammatesV2MeTeammatesGetError)
QCLI_DEFINE_ERROR_ENUM(GetInstanceTypesV2InstanceTypesGetError)
QCLI_DEFINE_ERROR_ENUM(GetAuctionsV2SpotAvailabilityGetError)
QCLI_DEFINE_ERROR_ENUM(GetInstancesV2InstancesGetError)
QCLI_DEFINE_ERROR_ENUM(GetBidsV2SpotBidsGetError)
QCLI_DEFINE_ERROR_ENUM(GetBidV2SpotBidsBidFidGetError)
QCLI_DEFINE_ERROR_ENUM(CreateBidV2SpotBidsPostError)
QCLI_DEFINE_ERROR_ENUM(CancelBidV2SpotBidsBidFidDeleteError)
QCLI_DEFINE_ERROR_ENUM(GetKubernetesClustersV2KubernetesClustersGetError)
QCLI_DEFINE_ERROR_ENUM(GetKubernetesClusterV2KubernetesClustersClusterFidGetError)

}  // namespace qcli
