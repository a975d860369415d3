/*
 * Builds the API configuration from the process environment. The key is required and must be
 * UTF-8, while the URL falls back to the default. Only then is the curl library loaded and the
 * HTTP client created with proxy settings read from the environment. debug_env_value renders a URL
 * that is not UTF-8 for its error message.
 */
#include "api/config.hpp"

#include <fmt/format.h>
#include <cstdlib>

#include "core/debug_string.hpp"
#include "core/utf8_repair.hpp"
#include "rest/curl_library.hpp"
#include "rest/proxy.hpp"

namespace qcli {

namespace {

// The debug form of an environment value that is not UTF-8: the valid parts escaped as
// any debug string is and a single quote too, every byte of an ill-formed sequence as \xNN.
std::string debug_env_value(std::string_view bytes) {
    std::string out = "\"";
    for_each_utf8_chunk(bytes, [&](const Utf8Chunk& chunk) {
        std::string quoted = debug_string(chunk.valid);
        // Drops the first and last character of each quoted valid chunk and escapes any single
        // quote inside; each invalid byte then becomes \xNN. For the bytes a, 0xFF, b this gives
        // "a\xFFb".
        for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
            if (quoted[i] == '\'') {
                out.push_back('\\');
            }
            out.push_back(quoted[i]);
        }
        for (char c : chunk.invalid) {
            out.append(fmt::format("\\x{:02X}", static_cast<unsigned char>(c)));
        }
    });
    out.push_back('"');
    return out;
}

}  // namespace

Result<ApiConfig> load_api_config() {
    const char* key = std::getenv("QUELMAR_API_KEY");
    // Both key failures share the same outer context and differ only in their cause.
    if (key == nullptr) {
        return std::unexpected(Error("environment variable not found")
                                   .context("QUELMAR_API_KEY environment variable not set"));
    }
    std::string token(key);
    if (!is_valid_utf8(token)) {
        return std::unexpected(Error("environment variable was not valid unicode")
                                   .context("QUELMAR_API_KEY environment variable not set"));
    }

    std::string base_path(kDefaultApiUrl);
    if (const char* url = std::getenv("QUELMAR_API_URL")) {
        base_path = url;
        if (!is_valid_utf8(base_path)) {
            // The URL's bytes are shown in its message, while the key's never are.
            return fail("environment variable was not valid unicode: " +
                        debug_env_value(base_path));
        }
    }

    // The library must be loaded before HttpClient::create is called; a load failure is reported
    // as a failure to build the client.
    if (auto loaded = load_curl_library(); !loaded) {
        return fail("Failed to build HTTP client: " + loaded.error().message());
    }
    auto client = HttpClient::create(proxy_settings_from_process_env());
    if (!client) {
        return std::unexpected(std::move(client).error());
    }
    return ApiConfig{std::move(base_path), std::string(kUserAgent), std::move(token),
                     std::move(*client)};
}

}  // namespace qcli
