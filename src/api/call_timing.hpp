// The debug record "<label> took <elapsed>" that the API layer emits after each successful
// request, through the logging facade. The clock is read when a request starts; with no
// logger admitting Debug it is not read again and nothing is formatted.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qcli {

inline constexpr std::string_view kApiLogTarget = "_qcli::api";

// Two decimals in the largest unit whose whole part is at least 1: "1.50s", "250.00ms",
// "3.25µs", "12.00ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

class CallTiming {
  public:
    // Taken immediately before a request is built.
    void start();
    // Emits the record for the request that started last.
    void finish(std::string_view label) const;

  private:
    std::chrono::steady_clock::time_point started_;
};

}  // namespace qcli
