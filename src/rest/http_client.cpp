#include "rest/http_client.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_string.hpp"
#include "core/log.hpp"
#include "rest/ca_bundle.hpp"
#include "rest/credential_mask.hpp"

namespace qcli {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;
constexpr long kKeepAliveIdleSeconds = 15;
constexpr long kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnackedDataLimitMs = 30000;
constexpr int kPollMs = 1000;
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);

const char* kind_name(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::Builder:
            return "Builder";
        case HttpError::Kind::Request:
            return "Request";
        case HttpError::Kind::Redirect:
            return "Redirect";
        case HttpError::Kind::Body:
            return "Body";
    }
    return "Request";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (equals_ignoring_case(h.name, name)) {
            return &h.value;
        }
    }
    return nullptr;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Field values may hold visible ASCII, blanks, tabs and bytes from 0x80 up; a CR or LF
// would end the header and start another of the sender's choosing.
bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char ch : name) {
        if (!is_token_char(static_cast<unsigned char>(ch))) {
            return false;
        }
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// Writing to a connection the peer has closed raises SIGPIPE in the writing thread, and
// with CURLOPT_NOSIGNAL libcurl leaves that to us (TLS writes go through plain write()).
// While libcurl works on this thread the signal is blocked, and one that became pending
// meanwhile is consumed, so it never reaches the process whatever its disposition.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!already_pending_) {
            sigset_t pending;
            while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                timespec none{0, 0};
                if (sigtimedwait(&pipe_, nullptr, &none) < 0) {
                    break;
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipe_;
    sigset_t previous_;
    bool already_pending_ = false;
};

namespace {

void init_curl_once() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc;
}

// This libcurl opens its sockets, and the wakeup pair of a multi handle, without close-on-exec;
// a child, or ssh replacing the process, must not inherit them (a connection left open in
// ssh would outlive the command's own use of it).
curl_socket_t open_cloexec_socket(void* /*clientp*/, curlsocktype /*purpose*/,
                                  curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    while (const dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(dir)) {
            fds.push_back(fd);
        }
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The multi handle's wakeup pair cannot be opened through a callback: the descriptors that
// its creation added are made close-on-exec afterwards.
CURLM* multi_init_cloexec() {
    std::vector<int> before = open_descriptors();
    CURLM* multi = curl_multi_init();
    for (int fd : open_descriptors()) {
        if (!std::binary_search(before.begin(), before.end(), fd)) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) {
                (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    return multi;
}

int set_socket_options(void* /*clientp*/, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int probes = kKeepAliveProbes;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        unsigned timeout = kUnackedDataLimitMs;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    }
    return CURL_SOCKOPT_OK;
}

// libcurl's messages quote the proxy as configured and the URLs it goes to, credentials
// and all.
std::string mask_known_credentials(std::string_view text, const ProxySettings& proxies) {
    std::string_view known[2];
    std::size_t count = 0;
    for (const auto* proxy : {&proxies.http, &proxies.https}) {
        if (*proxy) {
            known[count++] = **proxy;
        }
    }
    return mask_credentials(text, std::span(known, count));
}

int trace_connection(CURL* /*easy*/, curl_infotype type, char* data, std::size_t size,
                     void* proxies) {
    // Only libcurl's own remarks: the header and data lines would carry the API key.
    if (type == CURLINFO_TEXT) {
        std::string_view text(data, size);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        log_record(LogLevel::Trace, "_qcli::http",
                   mask_known_credentials(text, *static_cast<const ProxySettings*>(proxies)));
    }
    return 0;
}

}  // namespace

struct HttpBatch::Exchange {
    Id id = 0;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string url;
    std::optional<std::string> body;
    bool skip_success_body = false;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // The response being received; reset by every status line (redirects, 1xx).
    std::vector<HttpHeader> headers;
    std::string response_body;
    bool final_headers = false;
    bool done_early = false;

    ~Exchange() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (header_list != nullptr) {
            curl_slist_free_all(header_list);
        }
    }

    void on_end_of_headers() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            return;
        }
        // libcurl follows every 3xx that names a Location; that answer is not the final one.
        if (status >= 300 && status < 400 && find_header(headers, "location") != nullptr) {
            return;
        }
        final_headers = true;
        if (skip_success_body && !(status >= 400 && status <= 599)) {
            done_early = true;
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* ex = static_cast<Exchange*>(self);
        std::size_t length = size * count;
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            ex->headers.clear();
            ex->final_headers = false;
        } else if (line.empty()) {
            ex->on_end_of_headers();
        } else if ((line.front() == ' ' || line.front() == '\t') && !ex->headers.empty()) {
            // An obsolete folded line continues the previous value.
            auto& value = ex->headers.back().value;
            value.push_back(' ');
            value.append(trim_blanks(line));
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            ex->headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                             std::string(trim_blanks(line.substr(colon + 1)))});
        }
        return length;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* ex = static_cast<Exchange*>(self);
        std::size_t length = size * count;
        if (ex->done_early) {
            // Nothing more is wanted; the exchange is dropped once this round of I/O ends.
            return length;
        }
        ex->response_body.append(data, length);
        return length;
    }

    HttpError error(HttpError::Kind kind, std::string cause) const {
        return HttpError{kind, url, std::move(cause)};
    }
};

std::string HttpError::text() const {
    return fmt::format("HttpError {{ kind: {}, url: {}, cause: {} }}", kind_name(kind),
                       debug_string(mask_url_userinfo(url)), debug_string(mask_credentials(cause)));
}

const std::string* HttpResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(ProxySettings proxies) {
    init_curl_once();
    CURLM* multi = multi_init_cloexec();
    if (multi == nullptr) {
        return std::unexpected(
            Error("curl_multi_init failed").context("Failed to build HTTP client"));
    }
    // HTTP/1.1 only: one request per connection at a time, never multiplexed.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    return std::shared_ptr<HttpClient>(new HttpClient(multi, std::move(proxies)));
}

HttpClient::HttpClient(void* multi, ProxySettings proxies)
    : multi_(multi), proxies_(std::move(proxies)) {}

HttpClient::~HttpClient() {
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpOutcome HttpClient::send(HttpRequest request) {
    HttpBatch batch(*this);
    auto started = batch.start(std::move(request));
    if (!started) {
        return std::unexpected(std::move(started).error());
    }
    return batch.wait_any().second;
}

HttpBatch::HttpBatch(HttpClient& client)
    : sigpipe_guard_(std::make_unique<SigpipeGuard>()), client_(client), lock_(client.mutex_) {}

HttpBatch::~HttpBatch() {
    auto* multi = static_cast<CURLM*>(client_.multi_);
    for (auto& [id, ex] : exchanges_) {
        curl_multi_remove_handle(multi, ex->easy);
    }
    exchanges_.clear();
}

std::expected<HttpBatch::Id, HttpError> HttpBatch::start(HttpRequest request) {
    auto ex = std::make_unique<Exchange>();
    ex->id = next_id_++;
    ex->url = request.url;
    ex->skip_success_body = request.skip_success_body;

    // Parse the URL up front so that a bad one fails before anything is sent.
    std::string scheme;
    {
        CURLU* parsed = curl_url();
        if (parsed == nullptr) {
            return std::unexpected(ex->error(HttpError::Kind::Builder, "out of memory"));
        }
        CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
        char* part = nullptr;
        if (rc == CURLUE_OK) {
            rc = curl_url_get(parsed, CURLUPART_SCHEME, &part, 0);
        }
        if (part != nullptr) {
            scheme = part;
            curl_free(part);
        }
        curl_url_cleanup(parsed);
        if (rc != CURLUE_OK) {
            return std::unexpected(ex->error(
                HttpError::Kind::Builder, fmt::format("invalid URL: {}", curl_url_strerror(rc))));
        }
    }
    if (scheme != "http" && scheme != "https") {
        return std::unexpected(ex->error(HttpError::Kind::Builder,
                                         fmt::format("URL scheme is not allowed: {}", scheme)));
    }

    for (const auto& h : request.headers) {
        if (!valid_header_name(h.name)) {
            return std::unexpected(ex->error(HttpError::Kind::Builder,
                                             fmt::format("invalid HTTP header name: {}", h.name)));
        }
        if (!valid_header_value(h.value)) {
            // The value itself stays out of the message: it may be the API key.
            return std::unexpected(ex->error(
                HttpError::Kind::Builder, fmt::format("invalid HTTP header value for {}", h.name)));
        }
        // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* grown = curl_slist_append(ex->header_list, line.c_str());
        if (grown == nullptr) {
            return std::unexpected(ex->error(HttpError::Kind::Builder, "out of memory"));
        }
        ex->header_list = grown;
    }
    if (request.body) {
        // A body goes out at once; never wait for a 100 Continue.
        curl_slist* grown = curl_slist_append(ex->header_list, "Expect:");
        if (grown == nullptr) {
            return std::unexpected(ex->error(HttpError::Kind::Builder, "out of memory"));
        }
        ex->header_list = grown;
    }

    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return std::unexpected(ex->error(HttpError::Kind::Builder, "curl_easy_init failed"));
    }
    ex->easy = easy;
    ex->body = std::move(request.body);

    std::string_view ca = ca_bundle_data();
    curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
    const auto& proxy = client_.proxies_.for_scheme(scheme);

    curl_easy_setopt(easy, CURLOPT_PRIVATE, ex.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An abandoned request must not wait for its host-name lookup to finish: the lookup
    // thread is left to end on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ex->error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, ex->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Custom Authorization headers only ever go to the first host (libcurl's default;
    // stated here because it matters).
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);

    // TLS: only the compiled-in roots; no CA file or directory is ever consulted.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, kTlsVersions);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &ca_blob);

    // An empty proxy string means "none" and keeps libcurl from reading the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, client_.proxies_.no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, set_socket_options);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, ex.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, ex.get());
    if (ex->header_list != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, ex->header_list);
    }

    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (ex->body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, ex->body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(ex->body->size()));
    }

    if (log_enabled(LogLevel::Trace)) {
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, trace_connection);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &client_.proxies_);
    }

    CURLMcode added = curl_multi_add_handle(static_cast<CURLM*>(client_.multi_), easy);
    if (added != CURLM_OK) {
        return std::unexpected(ex->error(HttpError::Kind::Builder, curl_multi_strerror(added)));
    }
    Id id = ex->id;
    exchanges_.emplace(id, std::move(ex));
    return id;
}

void HttpBatch::finish(Id id, HttpOutcome outcome) {
    auto it = exchanges_.find(id);
    curl_multi_remove_handle(static_cast<CURLM*>(client_.multi_), it->second->easy);
    exchanges_.erase(it);
    finished_.emplace_back(id, std::move(outcome));
}

void HttpBatch::collect_finished() {
    auto* multi = static_cast<CURLM*>(client_.multi_);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        Exchange* ex = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &ex);
        CURLcode code = msg->data.result;
        if (code == CURLE_OK || ex->done_early) {
            long status = 0;
            curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
            HttpResponse response{static_cast<std::uint16_t>(status), std::move(ex->headers),
                                  std::move(ex->response_body)};
            finish(ex->id, std::move(response));
            continue;
        }
        std::string cause = mask_known_credentials(
            ex->error_buffer[0] != '\0' ? ex->error_buffer : curl_easy_strerror(code),
            client_.proxies_);
        HttpError::Kind kind = HttpError::Kind::Request;
        long redirects = 0;
        curl_easy_getinfo(ex->easy, CURLINFO_REDIRECT_COUNT, &redirects);
        if (code == CURLE_TOO_MANY_REDIRECTS ||
            (redirects > 0 && code == CURLE_UNSUPPORTED_PROTOCOL)) {
            kind = HttpError::Kind::Redirect;
        } else if (ex->final_headers) {
            kind = HttpError::Kind::Body;
        }
        HttpError error{kind, ex->url, std::move(cause)};
        char* effective = nullptr;
        if (curl_easy_getinfo(ex->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr) {
            error.url = effective;
        }
        finish(ex->id, std::unexpected(std::move(error)));
    }
    // Answers whose body is not wanted end with their headers.
    std::vector<Id> early;
    for (auto& [id, ex] : exchanges_) {
        if (ex->done_early) {
            early.push_back(id);
        }
    }
    for (Id id : early) {
        Exchange& ex = *exchanges_.at(id);
        long status = 0;
        curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
        HttpResponse response{static_cast<std::uint16_t>(status), std::move(ex.headers), {}};
        finish(id, std::move(response));
    }
}

std::pair<HttpBatch::Id, HttpOutcome> HttpBatch::wait_any() {
    auto* multi = static_cast<CURLM*>(client_.multi_);
    while (finished_.empty()) {
        int running = 0;
        CURLMcode rc = curl_multi_perform(multi, &running);
        collect_finished();
        if (!finished_.empty()) {
            break;
        }
        if (rc != CURLM_OK && rc != CURLM_CALL_MULTI_PERFORM) {
            // The multi handle itself broke: every exchange in flight fails with it.
            std::string cause = curl_multi_strerror(rc);
            std::vector<Id> ids;
            for (auto& [id, ex] : exchanges_) {
                ids.push_back(id);
            }
            for (Id id : ids) {
                HttpError error = exchanges_.at(id)->error(HttpError::Kind::Request, cause);
                finish(id, std::unexpected(std::move(error)));
            }
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    auto front = std::move(finished_.front());
    finished_.pop_front();
    return front;
}

}  // namespace qcli
