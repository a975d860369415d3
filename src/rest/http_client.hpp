// The HTTP transport, on libcurl's multi interface. One HttpClient owns one connection pool;
// requests on it are driven from the calling thread, several at once if wanted (HttpBatch).
// HTTP/1.1 only, TLS 1.2+ verified against the compiled-in roots, proxies from the
// environment as read when the client was built, redirects (at most 10, http/https only),
// no decompression, no cookies. A broken or hostile peer can neither hang an exchange nor
// make it hold more than a bounded amount of memory (HttpLimits, and the budget a request
// names, which the bodies of every request charged to it share).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_budget.hpp"
#include "core/error.hpp"
#include "rest/proxy.hpp"

namespace qcli {

class SigpipeGuard;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    // The exchange ends as soon as the headers of the final response have arrived, unless its
    // status is from 400 to 599: the body of such an answer is never looked at.
    bool skip_success_body = false;
    // Charged with the room the body of a success takes as it arrives; the exchange fails once
    // its budget is spent.
    std::shared_ptr<BudgetCharge> charge;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // of the final response, in arrival order
    // For a status from 400 to 599, at most max_error_body_bytes of it, followed by a note
    // that it was cut when it was longer.
    std::string body;
    // What the body holds of the request's charge, given back with the response; what is
    // read from the body is charged to that charge itself, and stays with it.
    BudgetShare body_charge{};

    // The first header of that name (compared ignoring case), or nullptr.
    const std::string* header(std::string_view name) const;
};

// A failed exchange. `text` is the one-line description shown to the user: what failed,
// the URL and the underlying cause, never a header value nor the user name and password of
// a URL or proxy.
struct HttpError {
    enum class Kind { Builder, Request, Redirect, Body };
    Kind kind = Kind::Request;
    std::string url;
    std::string cause;

    std::string text() const;
};

using HttpOutcome = std::expected<HttpResponse, HttpError>;

// Name lookup, TCP connect, TLS and proxy handshakes together.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(30);
// Once connected, an exchange ends when no byte has arrived for this long; a transfer that
// is slow but keeps moving is never cut.
inline constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(60);
// Far above any page the service sends; past it the exchange fails rather than letting an
// endless body take all memory.
inline constexpr std::size_t kMaxResponseBodyBytes = 64 * 1024 * 1024;
// An error answer is only read for its message: the rest is cut and marked as cut.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

struct HttpLimits {
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    std::chrono::milliseconds stall_timeout = kStallTimeout;
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
    std::size_t max_error_body_bytes = kMaxErrorBodyBytes;
};

class HttpClient {
  public:
    // Fails with "Failed to build HTTP client" when libcurl cannot give us a multi handle.
    static Result<std::shared_ptr<HttpClient>> create(ProxySettings proxies,
                                                      HttpLimits limits = {});

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();  // closes the pooled connections

  private:
    friend class HttpBatch;
    HttpClient(void* multi, ProxySettings proxies, HttpLimits limits);

    void* multi_;  // CURLM*
    ProxySettings proxies_;
    HttpLimits limits_;
    // A multi handle is not thread-safe: one batch at a time drives it.
    std::mutex mutex_;
};

// Requests in flight together on one client, driven from the calling thread while it waits.
// Destroying the batch abandons whatever is still in flight (its connections are closed).
class HttpBatch {
  public:
    using Id = std::size_t;

    explicit HttpBatch(HttpClient& client);
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;
    ~HttpBatch();

    // Starts sending. A request that cannot be built (a URL that does not parse, a header
    // value that may not stand in a header) fails here and nothing is sent.
    std::expected<Id, HttpError> start(HttpRequest request);

    // Waits until some started request has ended and hands back its outcome. Requires
    // pending() > 0.
    std::pair<Id, HttpOutcome> wait_any();

    std::size_t pending() const { return exchanges_.size() + finished_.size(); }

    struct Exchange;

  private:
    void collect_finished();
    void finish(Id id, HttpOutcome outcome);

    // First in, last out: covers every libcurl call the batch makes.
    std::unique_ptr<SigpipeGuard> sigpipe_guard_;
    HttpClient& client_;
    std::unique_lock<std::mutex> lock_;
    Id next_id_ = 0;
    std::map<Id, std::unique_ptr<Exchange>> exchanges_;
    std::deque<std::pair<Id, HttpOutcome>> finished_;
};

}  // namespace qcli
