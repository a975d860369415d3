#include "rest/content_type.hpp"

namespace qcli {

ContentKind classify_content_type(std::string_view content_type) {
    if (content_type.size() >= 11 && content_type.starts_with("application") &&
        content_type.find("json") != std::string_view::npos) {
        return ContentKind{ContentKind::Kind::Json, {}};
    }
    if (content_type.size() >= 10 && content_type.starts_with("text/plain")) {
        return ContentKind{ContentKind::Kind::Text, {}};
    }
    return ContentKind{ContentKind::Kind::Unsupported, std::string(content_type)};
}

std::string_view response_content_type(const HttpResponse& response) {
    static constexpr std::string_view kDefault = "application/octet-stream";
    const std::string* value = response.header("content-type");
    if (value == nullptr) {
        return kDefault;
    }
    for (char ch : *value) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return kDefault;
        }
    }
    return *value;
}

}  // namespace qcli
