/*
 * Formats a service price as the listings show it: the sanitized text with "/hr" after it.
 */
#include "commands/presentation/price_text.hpp"

#include "ui/text_width.hpp"

namespace qcli {

std::string price_per_hour(std::string_view price) {
    return sanitize_service_text(price) + "/hr";
}

}  // namespace qcli
