// The coloured status word of a bid. The colours are written whatever the output is.
#pragma once

#include <string>

#include "rest/models/bid_status.hpp"

namespace qcli {

// Yellow for Open and Preempting, green for Allocated, red for Terminated, magenta for Paused.
std::string colored_bid_status(BidStatus status);

}  // namespace qcli
