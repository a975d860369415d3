// Every input must end in a value or a JsonError: no crash, no sanitizer report, no
// exception. Also checks that the skipper and the value reader agree on what is JSON and
// that what the writers produce reads back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "rest/from_json.hpp"
#include "rest/models.hpp"

namespace {

template <typename T>
void read_as(std::string_view text) {
    auto value = qcli::from_json_text<T>(text);
    if (value) {
        (void)qcli::debug_text(*value);
    } else if (value.error().line == 0) {
        std::abort();  // a reading always has a position
    }
}

void check_generic(std::string_view text) {
    auto value = qcli::parse_json_text(text);
    qcli::JsonReader skipper(text);
    bool skipped = skipper.skip_value() && skipper.finish();
    if (value) {
        if (!skipped) {
            std::abort();
        }
        auto compact = qcli::to_compact_json(*value);
        auto again = qcli::parse_json_text(compact);
        if (!again || !(*again == *value)) {
            std::abort();
        }
        auto pretty = qcli::parse_json_text(qcli::to_pretty_json(*value));
        if (!pretty || !(*pretty == *value)) {
            std::abort();
        }
        auto shown = qcli::debug_text(*value);
        for (char c : shown) {
            if (static_cast<unsigned char>(c) < 0x20) {
                std::abort();  // debug text stays on one line
            }
        }
    } else if (value.error().message != "recursion limit exceeded" &&
               (skipped || !(skipper.error() == value.error()))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    read_as<std::vector<qcli::ProjectModel>>(text);
    read_as<std::vector<qcli::NewSshKeyModel>>(text);
    read_as<std::vector<qcli::TeammateResponse>>(text);
    read_as<std::vector<qcli::InstanceTypeModel>>(text);
    read_as<std::vector<qcli::AuctionModel>>(text);
    read_as<qcli::GetBidsResponse>(text);
    read_as<qcli::GetInstancesResponse>(text);
    read_as<qcli::BidModel>(text);
    read_as<qcli::KubernetesClusterModel>(text);
    read_as<std::vector<qcli::KubernetesClusterModel>>(text);
    check_generic(text);
    return 0;
}
