// The age of a time stamp of the service, as the listings show it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qcli {

// "{}d {}h ago" from one day on, "{}h {}m ago" from one hour on, else "{}m ago"; "unknown age"
// for a text that is no RFC 3339 time stamp, and "in the future" for one later than now (the
// service's clock may run ahead of ours).
std::string format_age(std::string_view created_at);

// The same at a given current time.
std::string format_age(std::string_view created_at, std::chrono::system_clock::time_point now);

}  // namespace qcli
