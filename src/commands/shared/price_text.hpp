// Prices from the service as the listings show them, and prices read as numbers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qcli {

// The price text as the service sent it, made safe to print, with "/hr" after it.
std::string price_per_hour(std::string_view price);

// A price in USD as the user types it on the command line and the service writes it
// ("$9.60"): one leading '$' dropped, the rest read whole by read_decimal_float, which also
// gives the error's reason.
std::expected<double, std::string> read_price(std::string_view text);

}  // namespace qcli
