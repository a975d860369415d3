#include "rest/create_bid.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json_writer.hpp"

namespace qcli {
namespace {

void append_string_list(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        append_json_string(out, items[i]);
    }
    out.push_back(']');
}

void append_key(std::string& out, std::string_view key) {
    append_json_string(out, key);
    out.push_back(':');
}

}  // namespace

std::string limit_price_text(double price) {
    // NaN has no sign worth showing, whatever its bits say.
    if (std::isnan(price)) {
        return "$NaN";
    }
    // {fmt} rounds the exact binary value and ignores the locale; it writes inf and -inf.
    return fmt::format("${:.2f}", price);
}

CreateBidRequest build_create_bid_request(std::string_view project, std::string_view region,
                                          std::string_view instance_type, double price,
                                          std::int32_t quantity, std::string_view name,
                                          std::vector<std::string> ssh_keys,
                                          std::optional<std::string> kubernetes_cluster) {
    CreateBidRequest request;
    request.project = std::string(project);
    request.region = std::string(region);
    request.instance_type = std::string(instance_type);
    request.limit_price = limit_price_text(price);
    request.instance_quantity = quantity;
    request.name = std::string(name);
    request.launch_specification.ssh_keys = std::move(ssh_keys);
    request.launch_specification.kubernetes_cluster = std::move(kubernetes_cluster);
    return request;
}

void to_json(const LaunchSpecificationModel& spec, std::string& out) {
    out.push_back('{');
    append_key(out, "volumes");
    append_string_list(out, spec.volumes);
    out.push_back(',');
    append_key(out, "ssh_keys");
    append_string_list(out, spec.ssh_keys);
    auto optional_text = [&out](std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            out.push_back(',');
            append_key(out, key);
            append_json_string(out, *value);
        }
    };
    optional_text("startup_script", spec.startup_script);
    optional_text("kubernetes_cluster", spec.kubernetes_cluster);
    optional_text("image_version", spec.image_version);
    if (spec.memory_gb) {
        out.push_back(',');
        append_key(out, "memory_gb");
        fmt::format_to(std::back_inserter(out), "{}", *spec.memory_gb);
    }
    out.push_back('}');
}

void to_json(const CreateBidRequest& request, std::string& out) {
    auto text_member = [&out](std::string_view key, const std::string& value) {
        append_key(out, key);
        append_json_string(out, value);
        out.push_back(',');
    };
    out.push_back('{');
    text_member("project", request.project);
    text_member("region", request.region);
    text_member("instance_type", request.instance_type);
    text_member("limit_price", request.limit_price);
    append_key(out, "instance_quantity");
    fmt::format_to(std::back_inserter(out), "{},", request.instance_quantity);
    text_member("name", request.name);
    append_key(out, "launch_specification");
    to_json(request.launch_specification, out);
    out.push_back('}');
}

std::string create_bid_request_body(const CreateBidRequest& request) {
    std::string out;
    to_json(request, out);
    return out;
}

}  // namespace qcli
