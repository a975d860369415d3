#include "rest/http_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <cstring>
#include <new>
#include <vector>

#include "core/ascii.hpp"
#include "core/debug_string.hpp"
#include "core/log.hpp"
#include "core/text_cut.hpp"
#include "rest/ca_bundle.hpp"
#include "rest/credential_mask.hpp"
#include "rest/curl_cloexec.hpp"
#include "rest/header_grammar.hpp"
#include "rest/sigpipe_guard.hpp"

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

void init_curl_once() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc;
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

// Seconds with their fraction, for the messages that name a time limit.
double in_seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration<double>(duration).count();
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

}  // namespace

// Why an exchange was ended from one of its callbacks. Recorded without allocating: the
// failure may be that memory ran out.
enum class CallbackFailure { None, BodyTooLarge, BudgetSpent, Stalled, OutOfMemory, Exception };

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
    BudgetShare body_charge;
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
        response_body.append(cut_note("response body", limits->max_error_body_bytes));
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
        } else {
            add_header_field(headers, line);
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
        std::size_t needed = response_body.size() + data.size();
        if (needed > response_body.capacity() && !make_room(needed)) {
            fail(CallbackFailure::BudgetSpent);
            return false;
        }
        response_body.append(data);
        return true;
    }

    // Room for `needed` bytes of body, charged before it is taken: what the body holds is its
    // capacity, not only the bytes received so far.
    bool make_room(std::size_t needed) {
        // A body of declared length goes into memory of that size at once rather than
        // doubling its way there, each step touching fresh pages. But the length is only
        // the service's word: the room is taken only while the budget has it to spare, and a
        // body that then stalls has cost no more than that; otherwise the body grows as it
        // arrives. A length past the limit reserves nothing (that body fails at it anyway).
        if (response_body.empty()) {
            curl_off_t declared = -1;
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
                    CURLE_OK &&
                declared > 0 && static_cast<std::uint64_t>(declared) > needed &&
                static_cast<std::uint64_t>(declared) <= limits->max_body_bytes &&
                take_room(static_cast<std::size_t>(declared), &BudgetShare::try_add)) {
                return true;
            }
        }
        // Growth as the string would make it, so that it makes no more of its own.
        return take_room(std::max(needed, 2 * response_body.capacity()), &BudgetShare::add);
    }

    bool take_room(std::size_t capacity, bool (BudgetShare::*charge)(std::size_t)) {
        if (capacity > body_charge.bytes() &&
            !(body_charge.*charge)(capacity - body_charge.bytes())) {
            return false;
        }
        response_body.reserve(capacity);
        // Whatever the library rounded up to is held too.
        return response_body.capacity() <= body_charge.bytes() ||
               body_charge.add(response_body.capacity() - body_charge.bytes());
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
            case CallbackFailure::BudgetSpent:
                return fmt::format(
                    "response bodies and what was read from them larger than "
                    "the limit of {} bytes together",
                    body_charge.charge()->budget()->limit());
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

    // The response received, taken out of the exchange with what its body holds.
    HttpResponse response() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{static_cast<std::uint16_t>(status), std::move(headers),
                            std::move(response_body), std::move(body_charge)};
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

namespace {

// A request that cannot be built fails with this cause, and nothing is sent.
template <typename T>
using Built = std::expected<T, std::string>;

// The URL is parsed up front so that a bad one fails before anything is sent.
Built<std::string> url_scheme(const std::string& url) {
    std::string scheme;
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return std::unexpected("out of memory");
    }
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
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
        return std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
    }
    if (scheme != "http" && scheme != "https") {
        return std::unexpected(fmt::format("URL scheme is not allowed: {}", scheme));
    }
    return scheme;
}

Built<void> append_header_line(curl_slist*& list, const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (grown == nullptr) {
        return std::unexpected("out of memory");
    }
    list = grown;
    return {};
}

Built<void> build_header_list(HttpBatch::Exchange& ex, const HttpRequest& request) {
    for (const auto& h : request.headers) {
        if (!valid_header_name(h.name)) {
            return std::unexpected(fmt::format("invalid HTTP header name: {}", h.name));
        }
        if (!valid_header_value(h.value)) {
            // The value itself stays out of the message: it may be the API key.
            return std::unexpected(fmt::format("invalid HTTP header value for {}", h.name));
        }
        // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        if (auto added = append_header_line(ex.header_list, line.c_str()); !added) {
            return added;
        }
    }
    if (request.body) {
        // A body goes out at once; never wait for a 100 Continue.
        return append_header_line(ex.header_list, "Expect:");
    }
    return {};
}

void set_target_options(HttpBatch::Exchange& ex, RequiredOptions& required) {
    CURL* easy = ex.easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &ex);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An abandoned request must not wait for its host-name lookup to finish: the lookup
    // thread is left to end on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ex.error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, ex.url.c_str());
    QCLI_REQUIRE(required, CURLOPT_PROTOCOLS_STR, "http,https");
    QCLI_REQUIRE(required, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    QCLI_REQUIRE(required, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Custom Authorization headers only ever go to the first host (libcurl's default;
    // stated here because it matters).
    QCLI_REQUIRE(required, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
}

// Only the compiled-in roots; no CA file or directory is ever consulted.
void set_tls_options(RequiredOptions& required) {
    std::string_view ca = ca_bundle_data();
    // Not copied: the bundle lives as long as the program.
    curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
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
}

void set_proxy_options(RequiredOptions& required, const ProxySettings& proxies,
                       const std::string& scheme) {
    const auto& proxy = proxies.for_scheme(scheme);
    // An empty proxy string means "none" and keeps libcurl from reading the environment.
    QCLI_REQUIRE(required, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    QCLI_REQUIRE(required, CURLOPT_NOPROXY, proxies.no_proxy.c_str());
    curl_easy_setopt(required.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void set_transport_options(HttpBatch::Exchange& ex) {
    CURL* easy = ex.easy;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(ex.limits->connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, set_socket_options);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);
    // A long listing arrives in bodies of hundreds of kilobytes: taken in large reads, it
    // costs a few system calls and callbacks per page instead of one per 16 KiB.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

void set_callbacks(HttpBatch::Exchange& ex) {
    using Exchange = HttpBatch::Exchange;
    CURL* easy = ex.easy;
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_received<&Exchange::header_line>);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_received<&Exchange::body_data>);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    if (log_enabled(LogLevel::Trace)) {
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Exchange::on_trace);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &ex);
    }
}

void set_request(HttpBatch::Exchange& ex, const std::string& method) {
    CURL* easy = ex.easy;
    if (ex.header_list != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, ex.header_list);
    }
    if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (ex.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, ex.body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(ex.body->size()));
    }
}

// Everything the transfer of `ex` is set up with, `request`'s body moved into it.
Built<void> build_transfer(HttpBatch::Exchange& ex, HttpRequest& request) {
    Built<std::string> scheme = url_scheme(request.url);
    if (!scheme) {
        return std::unexpected(std::move(scheme.error()));
    }
    if (auto headers = build_header_list(ex, request); !headers) {
        return headers;
    }
    ex.easy = curl_easy_init();
    if (ex.easy == nullptr) {
        return std::unexpected("curl_easy_init failed");
    }
    ex.body = std::move(request.body);
    RequiredOptions required{ex.easy};
    set_target_options(ex, required);
    set_tls_options(required);
    set_proxy_options(required, *ex.proxies, *scheme);
    if (required.refused != nullptr) {
        return std::unexpected(required.cause());
    }
    set_transport_options(ex);
    set_callbacks(ex);
    set_request(ex, request.method);
    return {};
}

}  // namespace

std::expected<HttpBatch::Id, HttpError> HttpBatch::start(HttpRequest request) {
    auto ex = std::make_unique<Exchange>();
    ex->id = next_id_++;
    ex->url = request.url;
    ex->skip_success_body = request.skip_success_body;
    ex->body_charge = BudgetShare(std::move(request.charge));
    ex->limits = &client_.limits_;
    ex->proxies = &client_.proxies_;
    if (auto built = build_transfer(*ex, request); !built) {
        return std::unexpected(ex->error(HttpError::Kind::Builder, std::move(built.error())));
    }
    CURLMcode added = curl_multi_add_handle(static_cast<CURLM*>(client_.multi_), ex->easy);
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
            finish(ex->id, ex->response());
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
        finish(id, exchanges_.at(id)->response());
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
