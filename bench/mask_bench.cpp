// Masks the credentials of a kubeconfig of USERS users in MIB MiB of error output that quotes
// them throughout, as update-kubeconfig masks what kubectl writes, and prints, as one JSON
// line, how long it took. BOUND is how much of the result is quoted ("whole": all of it).
// Driven by bench/kubeconfig_mask.py. Usage: mask_bench USERS MIB BOUND
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "commands/k8s/kubeconfig_credentials.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mask_bench USERS MIB BOUND\n");
        return 2;
    }
    int users = std::atoi(argv[1]);
    std::size_t size = static_cast<std::size_t>(std::atoi(argv[2])) << 20;
    std::size_t bound = std::string_view(argv[3]) == "whole"
                            ? std::numeric_limits<std::size_t>::max()
                            : static_cast<std::size_t>(std::atoll(argv[3]));
    std::string document = "users:\n";
    for (int i = 0; i < users; ++i) {
        document += "- name: user-" + std::to_string(i) + "\n  user: {token: token-" +
                    std::to_string(i) +
                    "-of-the-user, client-key-data: S0VZLURBVEEtT0YtVEhFLUFETUlO}\n";
    }
    auto parsed = qcli::parse_kubeconfig(document);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
        return 1;
    }
    qcli::KnownCredentials credentials;
    credentials.add(*parsed);
    std::string output;
    for (int i = 0; output.size() < size; i = (i + 1) % users) {
        output += "{user-" + std::to_string(i) + " {token-" + std::to_string(i) +
                  "-of-the-user [75 69 89] map[] <nil>}} ";
    }
    output.resize(size);

    auto start = std::chrono::steady_clock::now();
    std::string masked = credentials.masked(output, bound);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"seconds\": %.6f, \"masked_bytes\": %zu}\n", seconds, masked.size());
    return 0;
}
