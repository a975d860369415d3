/*
 * Turns price texts from the service into printable per-hour labels, and reads prices typed or
 * served with or without a leading dollar sign as numbers.
 */
#include "commands/shared/price_text.hpp"

#include "core/decimal_float.hpp"
#include "ui/text_width.hpp"

namespace qcli {

std::string price_per_hour(std::string_view price) {
    return sanitize_service_text(price) + "/hr";
}

std::expected<double, std::string> read_price(std::string_view text) {
    if (!text.empty() && text.front() == '$') {
        text.remove_prefix(1);
    }
    return read_decimal_float(text);
}

}  // namespace qcli
