// The request for a new spot bid, built from what `instance create` gathered, and its
// body as sent to the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/models/create_bid_request.hpp"
#include "rest/models/launch_specification_model.hpp"

namespace qcli {

// "$" and the price rounded to two decimals from its exact binary value, ties to even
// ("$8.00", "$0.12" for 0.125, "$-1.50", "$NaN", "$inf"). The price is not judged here.
std::string limit_price_text(double price);

// Cannot fail. The `launch_specification` gets no volumes, the given keys in their order and
// the cluster when one is given; nothing else.
CreateBidRequest build_create_bid_request(std::string_view project, std::string_view region,
                                          std::string_view instance_type, double price,
                                          std::int32_t quantity, std::string_view name,
                                          std::vector<std::string> ssh_keys,
                                          std::optional<std::string> kubernetes_cluster);

// Compact JSON: the seven keys of the request in order, absent optional fields of the
// `launch_specification` left out (never null), no blanks.
void to_json(const LaunchSpecificationModel& spec, std::string& out);
void to_json(const CreateBidRequest& request, std::string& out);
std::string create_bid_request_body(const CreateBidRequest& request);

}  // namespace qcli
