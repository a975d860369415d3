// The outcome of a failed REST call and its one-line debug text, which is what the user
// sees when a call fails. ApiError<E> carries the endpoint's own error enum E, the body of
// an error answer read as that endpoint documents it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "core/debug_string.hpp"
#include "core/json_value.hpp"
#include "rest/json_error.hpp"
#include "rest/models/http_validation_error.hpp"

namespace qcli {

class JsonReader;

// Variants of the per-endpoint error enums. The name Status422 is the service's: a body of
// that shape reads as Status422 whatever the status code was.
struct Status422 {
    HttpValidationError value;
    bool operator==(const Status422&) const = default;
};
struct UnknownValue {
    JsonValue value;
    bool operator==(const UnknownValue&) const = default;
};

// Reads an error answer's body as the endpoint's enum E; absent when it is no JSON
// document (an HTML page, an empty body). Defined for the twelve enums below.
template <typename E>
std::optional<E> read_error_entity(std::string_view body);

// One enum per endpoint. Reading (`from_json`) takes the body as one JSON document, then
// tries Status422 (where the enum has it) and falls back to UnknownValue, which takes
// every document. Debug text: Status422(..) or UnknownValue(..).
#define QCLI_DECLARE_ERROR_ENUM(Name, ...)                       \
    struct Name {                                                \
        std::variant<__VA_ARGS__> value;                         \
        bool operator==(const Name&) const = default;            \
    };                                                           \
    bool from_json(JsonReader& reader, Name& out);               \
    void append_debug_text(std::string& out, const Name& value); \
    std::string debug_text(const Name& value);                   \
    template <>                                                  \
    std::optional<Name> read_error_entity<Name>(std::string_view body);

QCLI_DECLARE_ERROR_ENUM(GetProjectsV2ProjectsGetError, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetSshKeysV2SshKeysGetError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetMyTeammatesV2MeTeammatesGetError, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetInstanceTypesV2InstanceTypesGetError, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetAuctionsV2SpotAvailabilityGetError, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetInstancesV2InstancesGetError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetBidsV2SpotBidsGetError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetBidV2SpotBidsBidFidGetError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(CreateBidV2SpotBidsPostError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(CancelBidV2SpotBidsBidFidDeleteError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetKubernetesClustersV2KubernetesClustersGetError, Status422, UnknownValue)
QCLI_DECLARE_ERROR_ENUM(GetKubernetesClusterV2KubernetesClustersClusterFidGetError, Status422,
                        UnknownValue)

#undef QCLI_DECLARE_ERROR_ENUM

// The HTTP client failed: building or sending the request, the connection, TLS, a proxy,
// a redirect, reading the body. The description is the HTTP layer's one line (what
// failed and the URL; never the API key or proxy credentials).
struct TransportError {
    std::string description;
    bool operator==(const TransportError&) const = default;
};

// Part of the type only; no endpoint makes it.
struct IoError {
    std::string description;
    bool operator==(const IoError&) const = default;
};

// An answer with a status from 400 to 599.
template <typename E>
struct ResponseContent {
    std::uint16_t status = 0;
    // The whole body, invalid UTF-8 already replaced.
    std::string content;
    // The body read as the endpoint's error enum, absent when it does not read as one.
    std::optional<E> entity;

    bool operator==(const ResponseContent&) const = default;
};

// Variants in this order: Transport, Json, Io, ResponseError.
template <typename E>
struct ApiError {
    std::variant<TransportError, JsonError, IoError, ResponseContent<E>> value;

    static ApiError transport(std::string description) {
        return ApiError{TransportError{std::move(description)}};
    }
    static ApiError json(JsonError error) { return ApiError{std::move(error)}; }
    static ApiError response(ResponseContent<E> content) { return ApiError{std::move(content)}; }

    bool operator==(const ApiError&) const = default;
};

template <typename E>
void append_debug_text(std::string& out, const ResponseContent<E>& content) {
    fmt::format_to(std::back_inserter(out),
                   "ResponseContent {{ status: {}, content: ", content.status);
    append_debug_string(out, content.content);
    out += ", entity: ";
    if (content.entity) {
        out += "Some(";
        append_debug_text(out, *content.entity);
        out += ")";
    } else {
        out += "None";
    }
    out += " }";
}

// Transport(..), Json(Error(..)), Io(..) or ResponseError(ResponseContent { .. }).
template <typename E>
std::string debug_text(const ApiError<E>& error) {
    std::string out;
    switch (error.value.index()) {
        case 0:
            out = "Transport(" + std::get<0>(error.value).description + ")";
            break;
        case 1:
            out = "Json(" + debug_text(std::get<1>(error.value)) + ")";
            break;
        case 2:
            out = "Io(" + std::get<2>(error.value).description + ")";
            break;
        default:
            out = "ResponseError(";
            append_debug_text(out, std::get<3>(error.value));
            out += ")";
    }
    return out;
}

}  // namespace qcli
