/*
 * Drives HttpClient against misbehaving peers on loopback: endless or oversized bodies, silence,
 * slow trickles, an unaccepted connection, a shared byte budget, and failures inside the client's
 * callbacks. Global new and delete are replaced so that a test can make large allocations throw
 * through refuse_allocations_from. ScriptedPeer accepts one connection on its own thread, reads
 * the request head, then runs a script that sends or pauses; its destructor stops and joins that
 * thread. Each case builds a client with tight HttpLimits, sends one request through send_alone,
 * and compares summary() of the outcome with one expected line.
 */
#include "rest/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/debug_string.hpp"
#include "core/log.hpp"
#include "refused_allocations.hpp"

// Every plain form of new and delete is replaced, so that none pairs with another allocator's
// (a sanitizer's).
std::atomic<std::size_t> refuse_allocations_from{0};

namespace {

// A nonzero limit refuses every request of that many bytes or more, and zero turns refusal off. A
// zero-size request still gets a distinct pointer by asking malloc for one byte.
void* allocate(std::size_t size) {
    std::size_t limit = refuse_allocations_from.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// The nothrow forms meet the same refusal, returned as nullptr instead of thrown.
void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size);
}
// Kept out of line: inlined beside a `new`, the free() would look mismatched to the compiler.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    // Every delete form goes to free, matching the malloc in allocate.
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace qcli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Nothing a peer does lasts longer than this, whatever the client does.
constexpr auto kPeerLifetime = 10s;

// A server on 127.0.0.1 that reads the first request on the first connection and then plays
// its script on that connection, on a thread of its own.
class ScriptedPeer {
  public:
    using Script = std::function<void(ScriptedPeer&)>;

    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The thread
    // starts last, because serve uses listener_ and the deadline, which must already be set.
    explicit ScriptedPeer(Script script) : deadline_(Clock::now() + kPeerLifetime) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, script = std::move(script)] { serve(script); });
    }

    // Setting stopping_ under the mutex wakes a pause in progress, and serve or wait_for see it
    // within one 50 ms poll. Joining before close keeps the listener open while the thread may
    // still poll it.
    ~ScriptedPeer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ::close(listener_);
    }

    std::string url() const { return fmt::format("http://127.0.0.1:{}/v2/x", port_); }

    // Sends all of `data`; false once the client has gone away or the peer's time is up.
    bool send(std::string_view data) {
        // Each round waits for POLLOUT and then sends without blocking. EAGAIN and EINTR retry,
        // while 0 or any other error ends with false. MSG_NOSIGNAL keeps a client that has closed
        // from raising SIGPIPE in the test process.
        while (!data.empty()) {
            if (!wait_for(POLLOUT)) {
                return false;
            }
            ssize_t n = ::send(connection_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends `data` again and again until it does not go through.
    void send_forever(std::string_view data) {
        // This ends only when send fails: the client closed, stopping_ was set, or kPeerLifetime
        // ran out. That bounds the endless-body cases.
        while (send(data)) {
        }
    }

    // Waits `duration`, or less when the peer is being torn down; false in that case.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        // False once stopping_ is true. pause(0ms) is used elsewhere as a quick check of that
        // flag.
        return !wake_.wait_for(lock, duration, [this] { return stopping_; });
    }

  private:
    // Polls in 50 ms slices so that a torn-down or expired peer is noticed. Any event counts,
    // including hangup or error.
    bool wait_for(short events) {
        for (;;) {
            if (Clock::now() >= deadline_ || !pause(0ms)) {
                return false;
            }
            pollfd p{connection_, events, 0};
            if (::poll(&p, 1, 50) > 0) {
                return true;  // ready, or failed: the next call tells
            }
        }
    }

    // If no connection arrives before the deadline or teardown, nothing runs. The read stops at
    // the blank line ending the request head, so a request body is never awaited, and the script's
    // answers always follow the whole head.
    void serve(const Script& script) {
        pollfd p{listener_, POLLIN, 0};
        while (::poll(&p, 1, 50) == 0) {
            if (Clock::now() >= deadline_ || !pause(0ms)) {
                return;
            }
        }
        // Only the first connection is accepted; later attempts stay in the listen queue.
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && wait_for(POLLIN)) {
            ssize_t n = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                break;
            }
            if (n > 0) {
                request.append(buffer, static_cast<std::size_t>(n));
            }
        }
        script(*this);
        ::close(connection_);
    }

    // Fixed at construction, so every wait in the peer's life shares one limit.
    Clock::time_point deadline_;
    int listener_ = -1;
    // Written and used only by the serving thread, both in serve and in the script it runs.
    int connection_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_ and read through pause.
    bool stopping_ = false;
    std::thread thread_;
};

// One request on a batch of its own, start to end.
HttpOutcome send_alone(HttpClient& client, HttpRequest request) {
    // A failed start comes back as the outcome. Otherwise wait_any yields the only request's
    // outcome as the pair's second member.
    HttpBatch batch(client);
    auto started = batch.start(std::move(request));
    if (!started) {
        return std::unexpected(std::move(started).error());
    }
    return batch.wait_any().second;
}

// What an exchange came to, in one line: the status and body, or the error's kind and cause.
std::string summary(const HttpOutcome& outcome) {
    if (!outcome) {
        // Indexed by the error kind's numeric value, so this relies on the kinds being 0 to 3 in
        // this order.
        static const char* kinds[] = {"Builder", "Request", "Redirect", "Body"};
        return fmt::format("{}: {}", kinds[static_cast<int>(outcome.error().kind)],
                           outcome.error().cause);
    }
    const std::string& body = outcome->body;
    // Bodies up to 64 bytes are shown whole. Longer ones show the status, the size and the last 48
    // bytes, as in "200 1048576 bytes ending" followed by 48 quoted x's.
    if (body.size() <= 64) {
        return fmt::format("{} {}", outcome->status, debug_string(body));
    }
    return fmt::format("{} {} bytes ending {}", outcome->status, body.size(),
                       debug_string(std::string_view(body).substr(body.size() - 48)));
}

HttpOutcome exchange_with(ScriptedPeer& peer, HttpLimits limits) {
    // A fresh client with no proxy for each exchange. A failed creation throws, so the test stops
    // instead of comparing an absent outcome.
    auto client = HttpClient::create(ProxySettings{}, limits);
    if (!client) {
        throw std::runtime_error(client.error().message());
    }
    HttpRequest request;
    request.url = peer.url();
    return send_alone(**client, std::move(request));
}

// Connect within 2 s, fail after 1.5 s without data, bodies up to 1 MiB, error bodies cut at 4
// KiB. The expected texts below quote these numbers.
constexpr HttpLimits kSmallLimits{
    .connect_timeout = 2s,
    .stall_timeout = 1500ms,
    .max_body_bytes = 1024 * 1024,
    .max_error_body_bytes = 4096,
};

// One chunk of chunked encoding: its size in hex, the data, then CRLF. For example,
// chunk_of(65536, 'x') begins "10000\r\n".
std::string chunk_of(std::size_t size, char fill) {
    return fmt::format("{:x}\r\n{}\r\n", size, std::string(size, fill));
}

// The status line, a JSON content type and the given framing header, then the blank line that ends
// the head.
std::string headers(int status, std::string_view framing) {
    return fmt::format("HTTP/1.1 {} Whatever\r\nContent-Type: application/json\r\n{}\r\n\r\n",
                       status, framing);
}

TEST(HttpClient, HostilePeersEndWithinTheLimits) {
    struct Case {
        const char* name;
        ScriptedPeer::Script script;
        std::string expected;
    };
    const Case cases[] = {
        {"an endless chunked body",
         [](ScriptedPeer& p) {
             p.send(headers(200, "Transfer-Encoding: chunked"));
             // No final zero-size chunk is ever sent, so only max_body_bytes can end the exchange.
             p.send_forever(chunk_of(65536, 'x'));
         },
         "Body: response body larger than the limit of 1048576 bytes"},
        {"a body announced at 2 GiB",
         [](ScriptedPeer& p) {
             // A declared length over the limit fails with the same text as the chunked case, even
             // though the peer keeps sending.
             p.send(headers(200, "Content-Length: 2147483648"));
             p.send_forever(std::string(65536, 'x'));
         },
         "Body: response body larger than the limit of 1048576 bytes"},
        {"a body exactly at the limit",
         [](ScriptedPeer& p) {
             // A body of exactly max_body_bytes succeeds, so the limit is inclusive.
             p.send(headers(200, "Content-Length: 1048576"));
             p.send(std::string(1024 * 1024, 'x'));
         },
         fmt::format("200 1048576 bytes ending {}", debug_string(std::string(48, 'x')))},
        {"an endless error body",
         [](ScriptedPeer& p) {
             p.send(headers(500, "Transfer-Encoding: chunked"));
             // An error status is not failed but cut. 4133 is the 4096 bytes kept plus the 37-byte
             // marker, and the last 48 bytes are 11 e's followed by that marker.
             p.send_forever(chunk_of(1000, 'e'));
         },
         fmt::format("500 4133 bytes ending {}",
                     debug_string("eeeeeeeeeee... [response body cut at 4096 bytes]"))},
        {"an error body within its limit",
         [](ScriptedPeer& p) {
             p.send(headers(503, "Content-Length: 17"));
             p.send(R"({"detail":"down"})");
         },
         R"(503 "{\"detail\":\"down\"}")"},
        {"headers and then silence",
         [](ScriptedPeer& p) {
             // Silence after the head is a Body error. Silence before any head, in the next case,
             // is a Request error instead.
             p.send(headers(200, "Content-Length: 10"));
             p.pause(kPeerLifetime);
         },
         "Body: no data received for 1.5 seconds"},
        {"silence from the start", [](ScriptedPeer& p) { p.pause(kPeerLifetime); },
         "Request: no data received for 1.5 seconds"},
        {"a body that trickles in over twice the stall limit",
         [](ScriptedPeer& p) {
             // The eight bytes, 250 ms apart, take about 2 s in all, longer than the 1.5 s stall
             // limit. The exchange still succeeds, so the stall limit applies to each gap, not to
             // the whole transfer.
             p.send(headers(200, "Content-Length: 8"));
             for (char c : std::string_view("abcdefgh")) {
                 p.pause(250ms);
                 p.send(std::string_view(&c, 1));
             }
         },
         R"(200 "abcdefgh")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer lives only for one case. Its destructor ends the script even when the client
        // has already given up.
        ScriptedPeer peer(c.script);
        EXPECT_EQ(summary(exchange_with(peer, kSmallLimits)), c.expected);
    }
}

TEST(HttpClient, AConnectionThatIsNeverAcceptedTimesOut) {
    // A listener whose queue is full drops further connection attempts unanswered.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // With backlog 0, the four connects below fill the accept queue. The 10 s stall timeout leaves
    // the 300 ms connect timeout as the only one that can fire, shown as 0.3 seconds.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    // Connect results are ignored: non-blocking connects may return before the handshake ends, and
    // each only has to take a place in the queue.
    for (int i = 0; i < 4; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(s, reinterpret_cast<sockaddr*>(&addr), len);
        fillers.push_back(s);
    }
    auto client = HttpClient::create(ProxySettings{},
                                     HttpLimits{.connect_timeout = 300ms, .stall_timeout = 10s});
    ASSERT_TRUE(client);
    HttpRequest request;
    request.url = fmt::format("http://127.0.0.1:{}/v2/x", ntohs(addr.sin_port));
    auto outcome = send_alone(**client, std::move(request));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(summary(outcome), "Request: could not connect within 0.3 seconds");
    for (int s : fillers) {
        ::close(s);
    }
    ::close(listener);
}

// A success's body is charged to the request's budget as it arrives, together with what
// others hold of it: the exchange whose body would pass it fails and gives back what it
// held, a response holds its body's share until it goes, and an error answer's cut body
// is not charged.
TEST(HttpClient, BodiesAreChargedToTheRequestsBudgetAsTheyArrive) {
    struct Case {
        const char* name;
        int status;
        std::size_t body;
        std::size_t held_elsewhere;
        std::string expected;
        // What the budget holds because of this response while its outcome is still alive.
        std::size_t held_by_response;
    };
    constexpr std::size_t kLimit = 1024 * 1024;
    const std::string spent =
        "Body: response bodies and what was read from them larger than the limit of 1048576 "
        "bytes together";
    // With kLimit at 1048576, "a body past what others left" finds 848576 already held, so only
    // 200000 remain and the 300000-byte body fails. Failing gives back what it took, leaving
    // 848576. The error answer is not charged, even with only 10 bytes left.
    const Case cases[] = {
        {"a body that fits", 200, 300000, 0,
         fmt::format("200 300000 bytes ending {}", debug_string(std::string(48, 'x'))), 300000},
        {"a body that fills the budget", 200, kLimit - 1000, 1000,
         fmt::format("200 {} bytes ending {}", kLimit - 1000, debug_string(std::string(48, 'x'))),
         kLimit - 1000},
        {"a body past what others left", 200, 300000, kLimit - 200000, spent, 0},
        {"a body past the budget alone", 200, 2 * kLimit, 0, spent, 0},
        {"an error answer", 500, 300000, kLimit - 10,
         fmt::format("500 4133 bytes ending {}",
                     debug_string("xxxxxxxxxxx... [response body cut at 4096 bytes]")),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = headers(c.status, fmt::format("Content-Length: {}", c.body));
        const std::string body(c.body, 'x');
        ScriptedPeer peer([&](ScriptedPeer& p) {
            p.send(head);
            p.send(body);
        });
        HttpRequest request;
        request.url = peer.url();
        auto budget = std::make_shared<ByteBudget>(kLimit);
        // Charging held_elsewhere first stands for other responses holding part of the budget.
        ASSERT_TRUE(budget->charge(c.held_elsewhere));
        request.charge = std::make_shared<BudgetCharge>(budget);
        {
            HttpLimits limits = kSmallLimits;
            // Raised to 4 MiB so that the budget, not the per-body limit, is what the 2 MiB body
            // runs into.
            limits.max_body_bytes = 4 * kLimit;
            auto client = HttpClient::create(ProxySettings{}, limits);
            ASSERT_TRUE(client);
            HttpOutcome outcome = send_alone(**client, std::move(request));
            EXPECT_EQ(summary(outcome), c.expected);
            // While the outcome lives, a successful response holds its body's size. A failed
            // exchange or an error answer holds nothing extra.
            EXPECT_EQ(budget->held(), c.held_elsewhere + c.held_by_response);
        }
        // Once the outcome and client leave scope, the response's share is given back.
        EXPECT_EQ(budget->held(), c.held_elsewhere);
    }
}

// A logger that fails on every record while armed, as one that runs out of memory would.
std::atomic<bool> logger_throws{false};

class ThrowingLogger : public Logger {
  public:
    // Records are dropped unless logger_throws is set, so the logger stays harmless for the other
    // tests.
    void log(LogLevel, std::string_view, std::string_view) override {
        if (logger_throws.load()) {
            throw std::runtime_error("logger broke");
        }
    }
};

TEST(HttpClient, AFailureInsideACallbackEndsTheExchangeWithAnError) {
    struct Case {
        const char* name;
        std::function<void(bool)> arm;
        std::string expected;
    };
    // Installed at Trace, so records of every level reach it.
    install_logger(std::make_unique<ThrowingLogger>(), LogLevel::Trace);
    // Made before anything is armed: the peer must not run out of memory itself.
    const std::string body(4 * 1024 * 1024, 'x');
    // Refusing allocations of 1 MiB and more lets small allocations through but stops the buffer
    // for the 4 MiB body from growing. The expected texts show this ends as a Body error, while a
    // throwing logger ends as a Request error carrying the exception's text.
    const Case cases[] = {
        {"the body buffer cannot grow",
         [](bool on) { refuse_allocations_from.store(on ? 1024 * 1024 : 0); },
         "Body: out of memory during the transfer"},
        {"the connection log throws", [](bool on) { logger_throws.store(on); },
         "Request: failure during the transfer: logger broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = headers(200, "Content-Length: 4194304");
        ScriptedPeer peer([&](ScriptedPeer& p) {
            p.send(head);
            p.send(body);
        });
        std::string outcome;
        c.arm(true);
        EXPECT_NO_THROW(outcome = summary(exchange_with(peer, HttpLimits{})));
        // Disarmed before the EXPECT_EQ, so the test's own checks are not refused or broken.
        c.arm(false);
        EXPECT_EQ(outcome, c.expected);
    }
}

}  // namespace
}  // namespace qcli
