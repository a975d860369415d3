// Error bodies are whatever the server or a proxy in between sent: reading one as an
// endpoint's error enum must never crash, and its debug text must stay on one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "rest/api_error.hpp"

namespace {

void require_one_line(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            std::abort();
        }
    }
}

template <typename E>
void read_as(std::string_view body) {
    auto entity = qcli::read_error_entity<E>(body);
    if (entity.has_value() != qcli::parse_json_text(body).has_value()) {
        std::abort();  // every JSON document fits UnknownValue, nothing else fits at all
    }
    require_one_line(
        qcli::debug_text(qcli::ApiError<E>::response({500, std::string(body), std::move(entity)})));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    read_as<qcli::GetBidsV2SpotBidsGetError>(body);
    read_as<qcli::GetProjectsV2ProjectsGetError>(body);
    return 0;
}
