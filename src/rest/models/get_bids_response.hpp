// One page of bids; `next_cursor` is present while further pages exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

#include "rest/models/bid_model.hpp"

namespace qcli {

class JsonReader;

struct GetBidsResponse {
    std::vector<BidModel> data;
    std::optional<std::string> next_cursor;

    bool operator==(const GetBidsResponse&) const = default;
};

bool from_json(JsonReader& reader, GetBidsResponse& out);
void append_debug_text(std::string& out, const GetBidsResponse& value);
std::string debug_text(const GetBidsResponse& value);

}  // namespace qcli
