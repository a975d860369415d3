#include "rest/endpoint.hpp"

#include <fmt/format.h>

#include "rest/url_encoding.hpp"

namespace qcli {

std::string endpoint_url(const ApiConfig& config, std::string_view path) {
    std::string url;
    url.reserve(config.base_path.size() + path.size() + 64);
    url.append(config.base_path);
    url.append(path);
    return url;
}

std::expected<void, HttpError> append_path_parameter(std::string& url, std::string_view name,
                                                     std::string_view value) {
    if (value.empty() || value == "." || value == "..") {
        std::string shown = url;
        shown.append(value);
        return std::unexpected(
            HttpError{HttpError::Kind::Builder, std::move(shown),
                      fmt::format("path parameter {} may not be empty, . or ..", name)});
    }
    append_form_urlencoded(url, value);
    return {};
}

bool success_text(HttpResponse& response, std::string& text) {
    if (is_valid_utf8(response.body)) {
        text = std::move(response.body);
        return true;
    }
    std::size_t size = utf8_lossy_size(response.body);
    if (!response.body_charge.add(size)) {
        return false;
    }
    text = utf8_lossy_copy(response.body, size);
    // The copy's room was charged above; the body's own goes with it.
    std::size_t body_room =
        response.body_charge.bytes() > size ? response.body_charge.bytes() - size : 0;
    response.body = std::string();
    response.body_charge.give_back(body_room);
    return true;
}

HttpRequest endpoint_request(const ApiConfig& config, std::string method, std::string url) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.charge = std::make_shared<BudgetCharge>(config.budget);
    if (config.user_agent) {
        request.headers.push_back({"User-Agent", *config.user_agent});
    }
    if (config.bearer_token) {
        request.headers.push_back({"Authorization", "Bearer " + *config.bearer_token});
    }
    return request;
}

std::string content_type_message(std::string_view content_type, std::string_view expected) {
    return fmt::format("Received `{}` content type response that cannot be converted to `{}`",
                       content_type, expected);
}

}  // namespace qcli
