#include "rest/credential_mask.hpp"

namespace qcli {

namespace {

constexpr std::string_view kMask = "***";

bool ends_token(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"';
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Masks every "scheme://userinfo@" in `text`, a URL running to the next blank or quote.
void mask_urls(std::string& text) {
    for (std::size_t at = text.find("://"); at != std::string::npos;
         at = text.find("://", at + 3)) {
        std::size_t start = at + 3;
        std::size_t end = start;
        while (end < text.size() && !ends_token(text[end])) {
            ++end;
        }
        std::size_t last_at = std::string_view(text).substr(start, end - start).rfind('@');
        if (last_at != std::string_view::npos) {
            text.replace(start, last_at, kMask);
        }
    }
}

// libcurl's remark "Server auth using Basic with user 'NAME'" (also "Proxy auth ...").
void mask_auth_user(std::string& text) {
    static constexpr std::string_view kLead = " with user '";
    std::size_t lead = text.find(kLead);
    if (lead == std::string::npos || text.find(" auth using ") == std::string::npos) {
        return;
    }
    std::size_t start = lead + kLead.size();
    std::size_t end = text.rfind('\'');
    if (end == std::string::npos || end < start) {
        return;
    }
    text.replace(start, end - start, kMask);
}

}  // namespace

std::string mask_url_userinfo(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t last_at = url.rfind('@');
    if (last_at == std::string_view::npos || last_at < start) {
        return std::string(url);
    }
    std::string out(url.substr(0, start));
    out.append(kMask);
    out.append(url.substr(last_at));
    return out;
}

std::string mask_credentials(std::string_view text, std::span<const std::string_view> known) {
    std::string out(text);
    for (std::string_view url : known) {
        if (url.find('@') != std::string_view::npos) {
            replace_all(out, url, mask_url_userinfo(url));
        }
    }
    mask_urls(out);
    mask_auth_user(out);
    return out;
}

}  // namespace qcli
