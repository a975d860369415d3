#include "commands/k8s/kubeconfig_credentials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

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

}  // namespace

void KnownCredentials::add(const KubeConfig& document) {
    for (const UserEntry& entry : document.users) {
        add_value(entry.user);
    }
    for (const auto& [key, value] : document.extra) {
        add_value(value);
    }
}

void KnownCredentials::add_value(const YamlValue& value) {
    switch (value.kind()) {
        case YamlValue::Kind::Text:
            add_text(value.as_text());
            break;
        case YamlValue::Kind::Integer:
            add_text(value.integer_text());
            break;
        case YamlValue::Kind::Sequence:
            for (const YamlValue& item : value.as_sequence()) {
                add_value(item);
            }
            break;
        case YamlValue::Kind::Mapping:
            for (const auto& [key, item] : value.as_mapping()) {
                add_value(item);
            }
            break;
        case YamlValue::Kind::Tagged:
            add_value(*value.as_tagged().value);
            break;
        default:
            break;
    }
}

void KnownCredentials::add_text(std::string_view text) {
    auto keep = [this](std::string spelling) {
        if (spelling.size() >= kMinMaskedBytes &&
            std::find(known_.begin(), known_.end(), spelling) == known_.end()) {
            known_.push_back(std::move(spelling));
        }
    };
    keep(std::string(text));
    if (auto decoded = decode_base64(text); decoded && decoded->size() >= kMinMaskedBytes) {
        keep(byte_values(*decoded));
        keep(std::move(*decoded));
    }
    std::sort(known_.begin(), known_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string KnownCredentials::masked(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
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
