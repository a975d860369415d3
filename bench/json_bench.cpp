// Reads a GetBidsResponse body from a file with the record reader, charging what it reads to
// a command's budget as the commands do, and prints, as one JSON line, how long the reading
// took and the process's peak memory. Driven by
// bench/json_read.py. Usage: json_bench FILE [ROUNDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/byte_budget.hpp"
#include "rest/configuration.hpp"
#include "rest/from_json.hpp"
#include "rest/models.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: json_bench FILE [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    std::string body(static_cast<std::size_t>(file.tellg()), '\0');
    file.seekg(0);
    file.read(body.data(), static_cast<std::streamsize>(body.size()));

    double best = 1e300;
    std::size_t bids = 0;
    for (int i = 0; i < rounds; ++i) {
        qcli::BudgetCharge charge(std::make_shared<qcli::ByteBudget>(qcli::kMaxFetchedBytes));
        auto start = std::chrono::steady_clock::now();
        auto page = qcli::from_json_text<qcli::GetBidsResponse>(body, {}, &charge);
        auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!page) {
            std::fprintf(stderr, "%s\n", qcli::debug_text(page.error()).c_str());
            return 1;
        }
        bids = page->data.size();
        best = std::min(best, seconds);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"seconds\": %.6f, \"peak_rss_kb\": %ld, \"bids\": %zu}\n", best, usage.ru_maxrss,
                bids);
    return 0;
}
