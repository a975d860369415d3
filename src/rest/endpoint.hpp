// What the twelve endpoint functions share: the URL and header rules of a request, and the
// roads of a response (transport failure, error status, success read by content type).
// Each endpoint is split into its request and its response reading, so that a fetch can
// drive it as a step of a state machine.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/utf8_repair.hpp"
#include "rest/api_error.hpp"
#include "rest/configuration.hpp"
#include "rest/content_type.hpp"
#include "rest/from_json.hpp"
#include "rest/http_client.hpp"

namespace qcli {

template <typename T, typename E>
using ApiResult = std::expected<T, ApiError<E>>;

using RequestResult = std::expected<HttpRequest, HttpError>;

// base_path followed directly by `path`: no separator handling at all.
std::string endpoint_url(const ApiConfig& config, std::string_view path);

// Appends a form-encoded path parameter. An empty value, "." or ".." would address another
// endpoint (the collection, or a parent after dot-segment removal): refused.
std::expected<void, HttpError> append_path_parameter(std::string& url, std::string_view name,
                                                     std::string_view value);

// The request with User-Agent and Authorization as the configuration has them, its body and
// what is read from it charged to the configuration's budget, given back with the response
// and the value read; a fetch puts a charge of its own in its place.
HttpRequest endpoint_request(const ApiConfig& config, std::string method, std::string url);

// The message of a success answer whose Content-Type is not JSON.
std::string content_type_message(std::string_view content_type, std::string_view expected);

template <typename E>
ApiError<E> transport_error(const HttpError& error) {
    return ApiError<E>::transport(error.text());
}

// A status from 400 to 599: the body read as text and, whatever the content type, as the
// endpoint's error enum when it is one.
template <typename E>
ApiError<E> response_error(HttpResponse&& response) {
    std::string content = to_utf8_lossy(std::move(response.body));
    auto entity = read_error_entity<E>(content);
    return ApiError<E>::response(
        ResponseContent<E>{response.status, std::move(content), std::move(entity)});
}

inline bool is_error_status(std::uint16_t status) {
    return status >= 400 && status <= 599;
}

// The text of a success's body, made valid UTF-8 in a copy charged to the body's charge
// before it is made (up to three times the body's size); the body itself is let go once
// copied. False when the budget has not the room for the copy.
bool success_text(HttpResponse& response, std::string& text);

// The response of an endpoint with a result document, `expected` naming it in the
// content-type message; the document is read into `start` (see from_json_text), what it
// adds charged to the charge that the body was.
template <typename T, typename E>
ApiResult<T, E> read_endpoint_response(HttpOutcome outcome, std::string_view expected,
                                       T start = T{}) {
    if (!outcome) {
        return ApiResult<T, E>(std::unexpect, transport_error<E>(outcome.error()));
    }
    HttpResponse& response = *outcome;
    if (is_error_status(response.status)) {
        return ApiResult<T, E>(std::unexpect, response_error<E>(std::move(response)));
    }
    ContentKind kind = classify_content_type(response_content_type(response));
    switch (kind.kind) {
        case ContentKind::Kind::Json: {
            std::string text;
            if (!success_text(response, text)) {
                return std::unexpected(ApiError<E>::json(
                    JsonError{"the body made valid UTF-8 takes more than may be held", 0, 0}));
            }
            auto value = from_json_text<T>(text, std::move(start), response.body_charge.charge());
            if (!value) {
                return std::unexpected(ApiError<E>::json(std::move(value).error()));
            }
            return std::move(*value);
        }
        case ContentKind::Kind::Text:
            return std::unexpected(
                ApiError<E>::json(JsonError{content_type_message("text/plain", expected), 0, 0}));
        case ContentKind::Kind::Unsupported:
            break;
    }
    return std::unexpected(
        ApiError<E>::json(JsonError{content_type_message(kind.unsupported, expected), 0, 0}));
}

// The response of an endpoint without a result: any status outside 400-599 is success,
// whatever the body.
template <typename E>
ApiResult<void, E> read_endpoint_status(HttpOutcome outcome) {
    if (!outcome) {
        return std::unexpected(transport_error<E>(outcome.error()));
    }
    if (is_error_status(outcome->status)) {
        return std::unexpected(response_error<E>(std::move(*outcome)));
    }
    return {};
}

}  // namespace qcli
