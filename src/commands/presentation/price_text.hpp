// Prices from the service as the listings show them.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

// The price text as the service sent it, made safe to print, with "/hr" after it.
std::string price_per_hour(std::string_view price);

}  // namespace qcli
