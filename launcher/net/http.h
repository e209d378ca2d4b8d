// How the whole process talks HTTP: sessions on libcurl with a retry policy
// attached by default, a quick session without retries for short calls, the
// retrying wrapper for single-file downloads, and the website probe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/disk.h"
#include "common/json.h"
#include "common/retry.h"
#include "common/text.h"
#include "log/log.h"

namespace novrel::net {

// (connect, read) in seconds. `read` bounds each wait for data from the
// server (the response head included), not the whole transfer. `stall`,
// when set, bounds instead each wait for data once the body has begun: a
// download stuck that long is cut, so its caller can try again.
struct Timeout {
    double connect = 3;
    double read = 10;
    double stall = 0;
};

// A download stuck this long without a byte is cut and tried again.
inline constexpr double DOWNLOAD_STALL_S = 20;

// Header lists keep order and duplicates; lookups ignore case.
using Headers = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct MultipartFile {
    std::string field;         // form field name
    std::string filename;      // file name announced to the server
    std::string content_type;  // e.g. "image/png"
    std::string data;          // the bytes, copied into the request
};

// Byte range for "Range: bytes=from-[to]" (to inclusive).
struct Range {
    std::uint64_t from = 0;
    std::optional<std::uint64_t> to;
};

struct Response {
    long status = 0;
    Headers headers;   // of the final response (after redirects)
    std::string body;  // empty when streamed to a sink
    std::string url;   // the final address, after redirects

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
    // Parses the body; throws nlohmann::json::exception when it is not JSON or
    // nests deeper than JSON_MAX_DEPTH.
    Json json() const;
};

struct Request {
    std::string method = "GET";  // "GET", "HEAD" or "POST"
    std::string url;
    Headers headers;
    Timeout timeout;
    // At most one kind of body.
    std::optional<Json> json;              // sent with "Content-Type: application/json"
    std::vector<MultipartFile> multipart;  // multipart/form-data
    std::optional<std::string> body;       // raw bytes; set "Content-Type" in headers
    std::optional<Range> range;
    bool follow_redirects = true;
    // A buffered body larger than this fails the request (a receive error):
    // a hostile or broken server cannot make us hold gigabytes.
    std::size_t max_body = 64u << 20;

    // Streaming. When `sink` is set, the body of the final response goes to
    // it in chunks as it arrives instead of into Response::body. `on_head`
    // sees the final status and headers first (body empty) and decides
    // whether that body is streamed (true) or buffered (false); without it,
    // only 2xx bodies are streamed. An exception thrown by either callback
    // stops the transfer and reaches the caller unchanged.
    std::function<bool(const Response& head)> on_head;
    std::function<void(std::string_view chunk)> sink;
};

// Every failure of the HTTP layer.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FailureKind {
    Connect,      // name not resolved, connection refused or reset while connecting
    Timeout,      // connect time-out (sent() false) or read time-out (sent() true)
    SendReceive,  // after the request went out: reset, closed, cut or malformed answer
    Tls,          // handshake or certificate failure
    TooManyRedirects,
    BadUrl,
    ProtocolRefused,  // a scheme other than http/https, in the address or a redirect
};

// No HTTP answer could be had.
class TransportError : public HttpError {
public:
    TransportError(FailureKind kind, bool sent, const std::string& detail);
    FailureKind kind() const noexcept { return kind_; }
    // True once the request had gone out on an established connection.
    bool sent() const noexcept { return sent_; }
    // A failure to set up the connection (what every method may retry).
    bool is_connection_failure() const noexcept {
        return kind_ == FailureKind::Connect || kind_ == FailureKind::Tls || (kind_ == FailureKind::Timeout && !sent_);
    }
    // Short name of the kind, for log lines: "ConnectionError", "ConnectTimeout",
    // "ReadTimeout", "ReceiveError", "SSLError", "TooManyRedirects",
    // "InvalidURL", "InvalidSchema".
    std::string kind_name() const;

private:
    FailureKind kind_;
    bool sent_;
};

// The retry policy gave up because of statuses; no response is handed over.
class TooManyErrorResponses : public HttpError {
public:
    explicit TooManyErrorResponses(long last_status);
    long last_status() const noexcept { return status_; }

private:
    long status_;
};

// One immutable record, shared by all sessions.
struct RetryPolicy {
    int total = 0;    // retries per request, all causes together
    int connect = 0;  // after failures to set up the connection
    int read = 0;     // after failures once the request was sent
    double backoff_factor = 0;
    std::vector<long> statuses;        // statuses retried for `methods`
    std::vector<std::string> methods;  // the only methods retried after a sent request
    bool respect_retry_after = false;
};

// total 4, connect 4, read 4, backoff 0.5 s (pauses 0, 1, 2, 4 s),
// statuses 500/502/503/504, methods GET/HEAD, Retry-After honoured.
const RetryPolicy& RETRY();
// Zero retries: every answer and every failure goes to the caller at once.
const RetryPolicy& NO_RETRY();

// An HTTP client session. Every session carries `RETRY` unless told
// otherwise; one session may serve several threads at once, and its
// connections, name lookups and TLS sessions are shared between them.
// `clock` makes the pauses between retries (and reads the wall clock for
// Retry-After dates); time-outs always use real time.
class Session {
public:
    explicit Session(Clock& clock = system_clock(), const RetryPolicy& policy = RETRY());
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;

    const RetryPolicy& policy() const;

    // Sends the request through the retry policy. Throws TransportError,
    // TooManyErrorResponses, or what a streaming callback threw.
    Response request(const Request& request);

    Response get(const std::string& url, Timeout timeout, Headers headers = {});
    Response head(const std::string& url, Timeout timeout, Headers headers = {});
    Response post_json(const std::string& url, const Json& body, Timeout timeout, Headers headers = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A new session without automatic retries; the caller owns it.
Session quick_session(Clock& clock = system_clock());

// Pause before retry number `failures` (1-based count of consecutive
// failures so far): 0 for the first, backoff_factor * 2^(failures-1) after.
double backoff_pause(const RetryPolicy& policy, int failures);
// The longest pause a Retry-After may ask for: a server must not park a
// request for days; past this the caller's own patience decides.
inline constexpr double RETRY_AFTER_MAX = 60;
// Seconds to wait for a Retry-After value (seconds or HTTP date) at `now_wall`,
// at most RETRY_AFTER_MAX; nothing when the value cannot be read.
std::optional<double> retry_after_seconds(std::string_view value, double now_wall);

const log::Logger& net_logger();

// Wraps a single-file download operation of the game-installation library
// so that every call runs up to 4 times with the same arguments, pausing
// 0.5 s x the failed attempt's number between attempts and logging each
// failure; the fourth failure goes to the caller unchanged, and so does at
// once a refusal of the disk (no space, no right), which no retry mends.
// `download(url, args...)` is called as given; the result is what the
// library receives. `before_retry(error, args...)`, when given, runs before
// each new attempt.
template <class Download, class BeforeRetry = std::nullptr_t>
auto with_download_retries(Download download, Clock& clock = system_clock(), BeforeRetry before_retry = nullptr) {
    return [download = std::move(download), &clock, before_retry](const std::string& url,
                                                                  auto&&... args) -> decltype(auto) {
        constexpr int ATTEMPTS = 4;
        return retry(
            clock, ATTEMPTS, [&](int) -> decltype(auto) { return download(url, args...); },
            [&](int attempt, const std::exception& e) -> std::optional<double> {
                net_logger().warning("Téléchargement %s : essai %d échoué (%s)", url, attempt, std::string(e.what()));
                if (disk_failure(e)) return std::nullopt;
                if constexpr (!std::is_null_pointer_v<BeforeRetry>) {
                    if (attempt < ATTEMPTS) before_retry(e, args...);
                } else {
                    (void)before_retry;
                }
                return 0.5 * attempt;
            });
    };
}

// True for a read that waited too long: the connection is slow or stuck,
// and the next attempt says so to the player.
bool is_slow_connection(const std::exception& e);
inline constexpr const char* SLOW_CONNECTION = "Connexion lente : nouvelle tentative…";

// HEAD `website_url` + "/" on a quick session (GET when HEAD gives 405);
// true when the final status is below 500. Never throws; transport failures
// are logged at info level.
bool site_reachable(const std::string& website_url, Timeout timeout = {3, 5});
// ... for the build's website.
bool site_reachable(Timeout timeout = {3, 5});

// Percent-encodes `s` as one URL path segment (unreserved characters kept).
std::string encode_path_segment(std::string_view s);

}  // namespace novrel::net
