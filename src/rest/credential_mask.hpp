// Credentials written into a URL ("https://user:password@host/") must never reach an error
// text or a log record: users paste both into bug reports. The request itself keeps them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qcli {

// `url` with everything between "://" (or its start, for a proxy given without a scheme)
// and its last '@' replaced by "***". The URLs we build form-encode every value we put in
// them, so a raw '@' can only come from the configured URL itself; taking the last one also
// covers a password holding '/', '?' or '#', which ends the authority for a URL parser.
std::string mask_url_userinfo(std::string_view url);

// Free text such as libcurl's messages: every occurrence of a `known` URL (proxies, which
// may lack a scheme) masked as above, then every "scheme://…@" up to the next blank or quote,
// and the name in libcurl's "… auth using … with user '…'" remark.
std::string mask_credentials(std::string_view text, std::span<const std::string_view> known = {});

}  // namespace qcli
