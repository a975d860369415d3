/*
 * Wraps a bid's status word in an ANSI colour escape, choosing the SGR code by status.
 */
#include "commands/shared/bid_status_text.hpp"

#include <fmt/format.h>

namespace qcli {

std::string colored_bid_status(BidStatus status) {
    // 33 stays as the code for a value outside the listed enumerators.
    int code = 33;
    switch (status) {
        case BidStatus::Open:
        case BidStatus::Preempting:
            code = 33;
            break;
        case BidStatus::Allocated:
            code = 32;
            break;
        case BidStatus::Terminated:
            code = 31;
            break;
        case BidStatus::Paused:
            code = 35;
            break;
    }
    // The trailing "\x1b[0m" resets the colour so the text that follows is not tinted.
    return fmt::format("\x1b[{}m{}\x1b[0m", code, bid_status_name(status));
}

}  // namespace qcli
