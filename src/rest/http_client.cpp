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
#include <new>
#include <vector>

#include "core/ascii.hpp"
#include "core/debug_string.hpp"
#include "core/log.hpp"
#include "rest/ca_bundle.hpp"
#include "rest/credential_mask.hpp"

namespace qcli {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;
constexpr long kReceiveBufferBytes = 256 * 1024;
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

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (equals_ignoring_ascii_case(h.name, name)) {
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
                                  curl_sockaddr* address) noexcept {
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

int set_socket_options(void* /*clientp*/, curl_socket_t fd, curlsocktype purpose) noexcept {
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
double in_seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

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

}  // namespace

// Why an exchange was ended from one of its callbacks. Recorded without allocating: the
// failure may be that memory ran out.
enum class CallbackFailure { None, BodyTooLarge, Stalled, OutOfMemory, Exception };

struct HttpBatch::Exchange {
    using Clock = std::chrono::steady_clock;

    Id id = 0;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string url;
    std::optional<std::string> body;
    bool skip_success_body = false;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const HttpLimits* limits = nullptr;
    const ProxySettings* proxies = nullptr;

    // The response being received; reset by every status line (redirects, 1xx).
    std::vector<HttpHeader> headers;
    std::string response_body;
    bool final_headers = false;
    bool error_status = false;
    bool done_early = false;

    // The stall clock runs only on a connection that stands; before that the connect
    // timeout is in charge.
    bool connected = false;
    Clock::time_point last_activity;
    curl_off_t uploaded = 0;

    // The first failure a callback ran into; every later callback aborts the transfer.
    CallbackFailure failure = CallbackFailure::None;
    char failure_detail[128] = {};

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
        error_status = status >= 400 && status <= 599;
        if (skip_success_body && !error_status) {
            done_early = true;
        }
    }

    void fail(CallbackFailure why, const char* detail = nullptr) noexcept {
        if (failure != CallbackFailure::None) {
            return;
        }
        failure = why;
        if (detail != nullptr) {
            std::strncpy(failure_detail, detail, sizeof failure_detail - 1);
        }
    }

    // To be called from a catch block only: an exception must never unwind through
    // libcurl's frames, so every callback turns it into a recorded failure.
    void fail_with_current_exception() noexcept {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            fail(CallbackFailure::OutOfMemory);
        } catch (const std::exception& e) {
            fail(CallbackFailure::Exception, e.what());
        } catch (...) {
            fail(CallbackFailure::Exception);
        }
    }

    void note_activity() noexcept { last_activity = Clock::now(); }

    // Keeps the start of an error answer's body, for its message, and ends the exchange
    // once that much has arrived.
    void keep_error_body(std::string_view data) {
        std::size_t room = limits->max_error_body_bytes - response_body.size();
        if (data.size() <= room) {
            response_body.append(data);
            return;
        }
        response_body.append(data.substr(0, room));
        response_body.append(
            fmt::format("... [response body cut at {} bytes]", limits->max_error_body_bytes));
        done_early = true;
    }

    // Takes every line: a header the client cannot use is left out, never fatal.
    bool header_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            headers.clear();
            final_headers = false;
            error_status = false;
        } else if (line.empty()) {
            on_end_of_headers();
        } else if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            // An obsolete folded line continues the previous value.
            auto& value = headers.back().value;
            value.push_back(' ');
            value.append(trim_blanks(line));
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                         std::string(trim_blanks(line.substr(colon + 1)))});
        }
        return true;
    }

    // Returns false when the transfer must end.
    bool body_data(std::string_view data) {
        if (done_early) {
            // Nothing more is wanted; the exchange is dropped once this round of I/O ends.
            return true;
        }
        if (error_status) {
            keep_error_body(data);
            return true;
        }
        if (data.size() > limits->max_body_bytes - response_body.size()) {
            fail(CallbackFailure::BodyTooLarge);
            return false;
        }
        if (response_body.empty()) {
            reserve_declared_length();
        }
        response_body.append(data);
        return true;
    }

    // A body of declared length goes into memory of that size at once rather than doubling
    // its way there, each step touching fresh pages; a length past the limit reserves nothing
    // (that body fails at the limit anyway).
    void reserve_declared_length() {
        curl_off_t declared = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
            declared > 0 && static_cast<std::uint64_t>(declared) <= limits->max_body_bytes) {
            response_body.reserve(static_cast<std::size_t>(declared));
        }
    }

    // The header and body callbacks: bytes count as activity, a failure recorded before or
    // now ends the transfer, and no exception leaves.
    template <bool (Exchange::*Take)(std::string_view)>
    static std::size_t on_received(char* data, std::size_t size, std::size_t count,
                                   void* self) noexcept {
        auto* ex = static_cast<Exchange*>(self);
        std::size_t length = size * count;
        ex->note_activity();
        if (ex->failure != CallbackFailure::None) {
            return CURL_WRITEFUNC_ERROR;
        }
        try {
            return (ex->*Take)(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
        } catch (...) {
            ex->fail_with_current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    // Called once the connection for a request stands (new or reused), just before the
    // request goes out.
    static int on_connected(void* self, char*, char*, int, int) noexcept {
        auto* ex = static_cast<Exchange*>(self);
        ex->connected = true;
        ex->note_activity();
        return CURL_PREREQFUNC_OK;
    }

    // libcurl calls this at least about once a second while the exchange lives, bytes or no
    // bytes, which makes it the place to notice a stall.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t,
                           curl_off_t uploaded) noexcept {
        auto* ex = static_cast<Exchange*>(self);
        if (ex->failure != CallbackFailure::None) {
            return 1;
        }
        if (!ex->connected) {
            return 0;
        }
        if (uploaded != ex->uploaded) {
            ex->uploaded = uploaded;
            ex->note_activity();
        }
        if (Clock::now() - ex->last_activity >= ex->limits->stall_timeout) {
            ex->fail(CallbackFailure::Stalled);
            return 1;
        }
        return 0;
    }

    static int on_trace(CURL* /*easy*/, curl_infotype type, char* data, std::size_t size,
                        void* self) noexcept {
        auto* ex = static_cast<Exchange*>(self);
        // Only libcurl's own remarks: the header and data lines would carry the API key.
        if (type != CURLINFO_TEXT) {
            return 0;
        }
        try {
            std::string_view text(data, size);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.remove_suffix(1);
            }
            log_record(LogLevel::Trace, "_qcli::http", mask_known_credentials(text, *ex->proxies));
        } catch (...) {
            // libcurl ignores what this returns; the next callback ends the transfer.
            ex->fail_with_current_exception();
        }
        return 0;
    }

    std::string failure_cause() const {
        switch (failure) {
            case CallbackFailure::BodyTooLarge:
                return fmt::format("response body larger than the limit of {} bytes",
                                   limits->max_body_bytes);
            case CallbackFailure::Stalled:
                return fmt::format("no data received for {:g} seconds",
                                   in_seconds(limits->stall_timeout));
            case CallbackFailure::OutOfMemory:
                return "out of memory during the transfer";
            case CallbackFailure::Exception:
            case CallbackFailure::None:
                break;
        }
        if (failure_detail[0] == '\0') {
            return "failure during the transfer";
        }
        return fmt::format("failure during the transfer: {}", failure_detail);
    }

    HttpError error(HttpError::Kind kind, std::string cause) const {
        return HttpError{kind, url, std::move(cause)};
    }
};

namespace {

// The options a request is never sent without: a libcurl that refuses one (too old for it,
// or built without it) would otherwise go on with something less safe, such as following a
// redirect to another scheme. The first refusal is kept for the error.
struct RequiredOptions {
    CURL* easy;
    const char* refused = nullptr;
    CURLcode code = CURLE_OK;

    template <typename T>
    void set(CURLoption option, const char* name, T value) {
        CURLcode rc = curl_easy_setopt(easy, option, value);
        if (rc != CURLE_OK && refused == nullptr) {
            refused = name;
            code = rc;
        }
    }

    std::string cause() const {
        return fmt::format(
            "the installed libcurl does not take {} ({}); the request is not sent "
            "without it",
            refused, curl_easy_strerror(code));
    }
};

#define QCLI_REQUIRE(required, option, value) (required).set(option, #option, value)

}  // namespace

std::string HttpError::text() const {
    return fmt::format("HttpError {{ kind: {}, url: {}, cause: {} }}", kind_name(kind),
                       debug_string(mask_url_userinfo(url)), debug_string(mask_credentials(cause)));
}

const std::string* HttpResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(ProxySettings proxies, HttpLimits limits) {
    init_curl_once();
    CURLM* multi = multi_init_cloexec();
    if (multi == nullptr) {
        return std::unexpected(
            Error("curl_multi_init failed").context("Failed to build HTTP client"));
    }
    // HTTP/1.1 only: one request per connection at a time, never multiplexed.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    return std::shared_ptr<HttpClient>(new HttpClient(multi, std::move(proxies), limits));
}

HttpClient::HttpClient(void* multi, ProxySettings proxies, HttpLimits limits)
    : multi_(multi), proxies_(std::move(proxies)), limits_(limits) {}

HttpClient::~HttpClient() {
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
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
    ex->limits = &client_.limits_;
    ex->proxies = &client_.proxies_;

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
    RequiredOptions required{easy};
    QCLI_REQUIRE(required, CURLOPT_PROTOCOLS_STR, "http,https");
    QCLI_REQUIRE(required, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    QCLI_REQUIRE(required, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Custom Authorization headers only ever go to the first host (libcurl's default;
    // stated here because it matters).
    QCLI_REQUIRE(required, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);

    // TLS: only the compiled-in roots; no CA file or directory is ever consulted.
    QCLI_REQUIRE(required, CURLOPT_SSLVERSION, kTlsVersions);
    QCLI_REQUIRE(required, CURLOPT_SSL_VERIFYPEER, 1L);
    QCLI_REQUIRE(required, CURLOPT_SSL_VERIFYHOST, 2L);
    QCLI_REQUIRE(required, CURLOPT_CAINFO, nullptr);
    QCLI_REQUIRE(required, CURLOPT_CAPATH, nullptr);
    QCLI_REQUIRE(required, CURLOPT_CAINFO_BLOB, &ca_blob);
    QCLI_REQUIRE(required, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
    QCLI_REQUIRE(required, CURLOPT_PROXY_CAINFO, nullptr);
    QCLI_REQUIRE(required, CURLOPT_PROXY_CAPATH, nullptr);
    QCLI_REQUIRE(required, CURLOPT_PROXY_CAINFO_BLOB, &ca_blob);

    // An empty proxy string means "none" and keeps libcurl from reading the environment.
    QCLI_REQUIRE(required, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    QCLI_REQUIRE(required, CURLOPT_NOPROXY, client_.proxies_.no_proxy.c_str());
    if (required.refused != nullptr) {
        return std::unexpected(ex->error(HttpError::Kind::Builder, required.cause()));
    }
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(client_.limits_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, ex.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, ex.get());

    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, set_socket_options);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);

    // A long listing arrives in bodies of hundreds of kilobytes: taken in large reads, it
    // costs a few system calls and callbacks per page instead of one per 16 KiB.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_received<&Exchange::header_line>);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, ex.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_received<&Exchange::body_data>);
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
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Exchange::on_trace);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, ex.get());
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
        if (ex->failure == CallbackFailure::None && (code == CURLE_OK || ex->done_early)) {
            long status = 0;
            curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
            HttpResponse response{static_cast<std::uint16_t>(status), std::move(ex->headers),
                                  std::move(ex->response_body)};
            finish(ex->id, std::move(response));
            continue;
        }
        HttpError::Kind kind = ex->final_headers ? HttpError::Kind::Body : HttpError::Kind::Request;
        std::string cause;
        if (ex->failure != CallbackFailure::None) {
            cause = ex->failure_cause();
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            // No other timeout is set on the transfer: the stall limit is ours.
            cause = fmt::format("could not connect within {:g} seconds",
                                in_seconds(client_.limits_.connect_timeout));
        } else {
            cause = mask_known_credentials(
                ex->error_buffer[0] != '\0' ? ex->error_buffer : curl_easy_strerror(code),
                client_.proxies_);
            long redirects = 0;
            curl_easy_getinfo(ex->easy, CURLINFO_REDIRECT_COUNT, &redirects);
            if (code == CURLE_TOO_MANY_REDIRECTS ||
                (redirects > 0 && code == CURLE_UNSUPPORTED_PROTOCOL)) {
                kind = HttpError::Kind::Redirect;
            }
        }
        HttpError error{kind, ex->url, std::move(cause)};
        char* effective = nullptr;
        if (curl_easy_getinfo(ex->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr) {
            error.url = effective;
        }
        finish(ex->id, std::unexpected(std::move(error)));
    }
    // Answers whose body is not wanted end with their headers, and error answers once
    // enough of their body for a message has arrived.
    std::vector<Id> early;
    for (auto& [id, ex] : exchanges_) {
        if (ex->done_early && ex->failure == CallbackFailure::None) {
            early.push_back(id);
        }
    }
    for (Id id : early) {
        Exchange& ex = *exchanges_.at(id);
        long status = 0;
        curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
        HttpResponse response{static_cast<std::uint16_t>(status), std::move(ex.headers),
                              std::move(ex.response_body)};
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
