#include "commands/k8s/kubeconfig_credentials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/ascii.hpp"

namespace qcli {

namespace {

// Shorter texts are not masked: they stand in ordinary words ("true", a namespace, a user
// name of two letters), and masking them would leave the message unreadable while keeping
// little secret.
constexpr std::size_t kMinMaskedBytes = 4;

constexpr std::string_view kMask = "***";

int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Standard base64 with its padding, line breaks skipped, as kubectl decodes its `-data`
// fields (and YAML's !!binary); nothing for anything else.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            digits += c;
        }
    }
    if (digits.empty() || digits.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    while (padding < 2 && digits.size() > padding && digits[digits.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string decoded;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < digits.size() - padding; ++i) {
        int digit = base64_digit(digits[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            decoded += static_cast<char>((bits >> held) & 0xff);
        }
    }
    return decoded;
}

// How Go's %v prints a byte slice, without its brackets: "45 45 66".
std::string byte_values(std::string_view bytes) {
    std::string out;
    for (unsigned char byte : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += fmt::format("{}", byte);
    }
    return out;
}

// %XX escapes decoded ('+' stays, as in a URL's user information); nothing where an escape
// is broken, as Go refuses such a URL (and quotes it as written).
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? ascii_hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? ascii_hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A user name or password as Go's URL printing writes it back: letters, digits, "-._~" and
// "$&+,;=" stay, every other byte becomes %XX.
std::string go_userinfo_escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
            std::string_view("-._~$&+,;=").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// `use` called with every text and integer (as written) within `value`.
template <typename Use>
void for_each_scalar(const YamlValue& value, const Use& use) {
    switch (value.kind()) {
        case YamlValue::Kind::Text:
            use(value.as_text());
            break;
        case YamlValue::Kind::Integer:
            use(value.integer_text());
            break;
        case YamlValue::Kind::Sequence:
            for (const YamlValue& item : value.as_sequence()) {
                for_each_scalar(item, use);
            }
            break;
        case YamlValue::Kind::Mapping:
            for (const auto& [key, item] : value.as_mapping()) {
                for_each_scalar(item, use);
            }
            break;
        case YamlValue::Kind::Tagged:
            for_each_scalar(*value.as_tagged().value, use);
            break;
        default:
            break;
    }
}

}  // namespace

void KnownCredentials::add(const KubeConfig& document) {
    for (const ClusterEntry& entry : document.clusters) {
        add_url_userinfo(entry.cluster.server);
        for (const auto& [key, value] : entry.cluster.extra) {
            add_url_values(value);
        }
    }
    for (const ContextEntry& entry : document.contexts) {
        for (const auto& [key, value] : entry.context.extra) {
            add_url_values(value);
        }
    }
    for (const UserEntry& entry : document.users) {
        add_value(entry.user);
    }
    for (const auto& [key, value] : document.extra) {
        add_value(value);
    }
}

void KnownCredentials::add_url_values(const YamlValue& value) {
    for_each_scalar(value, [this](std::string_view text) { add_url_userinfo(text); });
}

void KnownCredentials::add_url_userinfo(std::string_view text) {
    // The authority ends where a URL parser ends it; its user information at its last '@'.
    std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) {
        return;
    }
    std::string_view rest = text.substr(separator + 3);
    std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos || at == 0) {
        return;
    }
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    std::optional<std::string_view> password;
    if (colon != std::string_view::npos) {
        password = userinfo.substr(colon + 1);
    }
    keep(std::string(userinfo));
    if (password) {
        keep(std::string(*password));
    }
    auto decoded_user = percent_decoded(user);
    auto decoded_password = password ? percent_decoded(*password) : std::optional<std::string>();
    if (!decoded_user || (password && !decoded_password)) {
        return;
    }
    std::string escaped_user = go_userinfo_escaped(*decoded_user);
    if (!password) {
        keep(std::move(*decoded_user));
        keep(std::move(escaped_user));
        return;
    }
    std::string escaped_password = go_userinfo_escaped(*decoded_password);
    keep(*decoded_user + ":" + *decoded_password);
    keep(escaped_user + ":" + escaped_password);
    keep(std::move(*decoded_password));
    keep(std::move(escaped_password));
}

void KnownCredentials::add_value(const YamlValue& value) {
    for_each_scalar(value, [this](std::string_view text) { add_text(text); });
}

void KnownCredentials::keep(std::string spelling) {
    if (spelling.size() < kMinMaskedBytes ||
        std::find(known_.begin(), known_.end(), spelling) != known_.end()) {
        return;
    }
    // Kept longest first: a secret inside a longer one is masked with it.
    auto place = std::upper_bound(
        known_.begin(), known_.end(), spelling,
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    known_.insert(place, std::move(spelling));
}

void KnownCredentials::add_text(std::string_view text) {
    keep(std::string(text));
    if (auto decoded = decode_base64(text); decoded && decoded->size() >= kMinMaskedBytes) {
        keep(byte_values(*decoded));
        keep(std::move(*decoded));
    }
}

std::string KnownCredentials::masked(std::string_view text, std::size_t max_bytes) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size() && out.size() <= max_bytes) {
        auto found = std::find_if(known_.begin(), known_.end(), [&](const std::string& known) {
            return text.substr(at, known.size()) == known;
        });
        if (found != known_.end()) {
            out += kMask;
            at += found->size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace qcli
