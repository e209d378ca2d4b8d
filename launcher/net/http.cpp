/*
 * Sends HTTP requests through libcurl and retries them under a RetryPolicy. A Session owns a share
 * handle, which shares connections, DNS answers and TLS sessions under one mutex per kind, and a
 * small pool of reset easy handles. send() loops over perform(): perform() leases a handle, sets
 * it up for one Request, runs it, and turns libcurl's result into a Response or a TransportError.
 * The four callbacks all write into a Transfer on send's stack. At the end of the final head, the
 * header callback decides whether the body is dropped (a status about to be retried), streamed to
 * the request's sink, or buffered up to max_body. The progress callback aborts a sent transfer
 * that sees no byte either way for the read or stall limit.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "common/path_text.h"
#include "config/config.h"
#include "net/socket_inherit.h"

namespace novrel::net {

namespace {

const log::Logger logger("novrel.net");

// Called by every Impl constructor, so libcurl is initialized before any Session makes a handle.
void global_init() {
    // curl_global_init is not safe to race; a function-local static runs once.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// Each deleter lets a unique_ptr free its libcurl object with the matching cleanup call.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

// Seconds on the steady clock, only ever compared with each other, so a change of the wall clock
// cannot trip or hide a stall.
double now_mono() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
bool contains(const std::vector<long>& v, long s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Only these statuses count as redirects, for the header callback and for to_error; 300 and 304 do
// not.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Everything one transfer's callbacks share; lives on the caller's stack.
struct Transfer {
    const Request* req = nullptr;
    // Overwritten by send from req.timeout.read before each attempt.
    double read_timeout = 10;
    bool sent = false;         // a connection was set up and the request went out
    double last_activity = 0;  // monotonic time of the last byte seen either way
    // Start at -1, so the first progress call always counts as movement, even at 0 bytes.
    curl_off_t last_dl = -1, last_ul = -1;
    // Lets to_error tell the stall watchdog's abort apart from other aborts.
    bool read_timed_out = false;
    double timed_out_after = 0;
    bool body_too_large = false;
    // An exception cannot cross libcurl's C frames, so a callback keeps it here and returns 0;
    // perform rethrows it after curl_easy_perform.
    std::exception_ptr callback_error;

    // Head being read; reset at every status line (redirects, 100-continue).
    Response head;
    bool head_done = false;                      // the final head has arrived
    bool any_status = false;                     // at least one status line parsed
    bool stream = false;                         // body of this response goes to req->sink
    bool drop_body = false;                      // the body will be thrown away (a retried status)
    // Set by send; it uses the same status rules as send's own retry decision, so only a body
    // whose status will be retried is dropped.
    std::function<bool(long, bool)> will_retry;  // (status, has Retry-After)

    void touch() { last_activity = now_mono(); }
};

// libcurl calls this once per header line, for every response on the way: 100-continue, redirects
// and the final one.
size_t on_header(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t len = size * n;
    t->touch();
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new head. "HTTP/1.1 206 Partial Content" has its space at 8, so
    // substr(9, 3) is "206"; "HTTP/2 200" gives "200" the same way.
    if (line.rfind("HTTP/", 0) == 0) {
        t->head = Response{};
        t->head_done = false;
        t->any_status = true;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) t->head.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return len;
    }
    // A blank line ends a head. Only a final one sets head_done: 1xx heads and redirects that
    // libcurl will follow (a Location is present) do not. A 302 without Location is final.
    if (line.empty()) {
        long s = t->head.status;
        bool redirect_followed = t->req->follow_redirects && is_redirect(s) && t->head.header("Location");
        if (s >= 200 && !redirect_followed) {
            t->head_done = true;
            bool has_ra = t->head.header("Retry-After").has_value();
            // A status that send will retry: its body is discarded, and on_head never sees it.
            if (t->will_retry && t->will_retry(s, has_ra)) {
                t->drop_body = true;
            } else if (t->req->sink) {
                try {
                    // Without on_head, only 2xx bodies are streamed; others are buffered into
                    // head.body. Returning 0 below makes libcurl stop with a write error.
                    t->stream = t->req->on_head ? t->req->on_head(t->head) : (s >= 200 && s < 300);
                } catch (...) {
                    t->callback_error = std::current_exception();
                    return 0;
                }
            }
        }
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        t->head.headers.emplace_back(std::move(name), std::move(value));
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t len = size * n;
    t->touch();
    // Dropped bodies are still read to the end, so the connection can be reused.
    if (t->drop_body) return len;
    if (t->stream) {
        try {
            t->req->sink(std::string_view(data, len));
        } catch (...) {
            t->callback_error = std::current_exception();
            return 0;
        }
        return len;
    }
    // Buffered bodies are capped. With max_body 1000, 900 bytes held and a 200-byte chunk, the
    // flag is set and 0 is returned; to_error then reports a too-large response.
    if (t->head.body.size() + len > t->req->max_body) {
        t->body_too_large = true;
        return 0;
    }
    t->head.body.append(data, len);
    return len;
}

int on_progress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(p);
    // Before the request goes out, the connect time-out covers the wait.
    if (!t->sent) return 0;  // the connect time-out covers that phase
    // Any change in either counter is activity and restarts the watchdog.
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
        t->last_dl = dlnow;
        t->last_ul = ulnow;
        t->touch();
        return 0;
    }
    // Once the final head is in, a positive stall limit replaces the read time-out; with stall 0
    // and read 30, the body may pause for up to 30 s.
    const double limit = t->head_done && t->req->timeout.stall > 0 ? t->req->timeout.stall : t->read_timeout;
    if (now_mono() - t->last_activity > limit) {
        t->read_timed_out = true;
        t->timed_out_after = limit;
        // Non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
        return 1;
    }
    return 0;
}

// libcurl calls this once the connection is ready, just before the request is sent; errors after
// it count as read failures, not connect failures.
int on_prereq(void* p, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(p);
    t->sent = true;
    t->touch();
    return CURL_PREREQFUNC_OK;
}

// Maps a libcurl code to a FailureKind and to whether the request went out; the detail is
// libcurl's error buffer when filled, else its generic text.
TransportError to_error(CURLcode rc, const Transfer& t, const char* errbuf) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return TransportError(FailureKind::Connect, false, detail);
        case CURLE_OPERATION_TIMEDOUT:
            return TransportError(FailureKind::Timeout, t.sent, detail);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return TransportError(FailureKind::Tls, false, detail);
        case CURLE_TOO_MANY_REDIRECTS:
            return TransportError(FailureKind::TooManyRedirects, t.sent, detail);
        case CURLE_URL_MALFORMAT:
            return TransportError(FailureKind::BadUrl, false, detail);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Either the address or a redirect named another scheme, or the
            // server answered without an HTTP status line (HTTP/0.9).
            if (!t.sent || (t.any_status && is_redirect(t.head.status)))
                return TransportError(FailureKind::ProtocolRefused, t.sent, detail);
            return TransportError(FailureKind::SendReceive, true, detail);
        // Only the stall watchdog sets read_timed_out, so this abort is reported as a time-out
        // with the limit that expired.
        case CURLE_ABORTED_BY_CALLBACK:
            if (t.read_timed_out)
                return TransportError(FailureKind::Timeout, true,
                                      format("aucune donnée reçue pendant %.1f s", t.timed_out_after));
            return TransportError(FailureKind::SendReceive, t.sent, detail);
        case CURLE_WRITE_ERROR:
            if (t.body_too_large) return TransportError(FailureKind::SendReceive, true, "réponse trop grande");
            return TransportError(FailureKind::SendReceive, t.sent, detail);
        // A send error before on_prereq counts as a connect failure, which send retries for any
        // method.
        case CURLE_SEND_ERROR:
            if (!t.sent) return TransportError(FailureKind::Connect, false, detail);
            return TransportError(FailureKind::SendReceive, true, detail);
        default:
            return TransportError(t.sent ? FailureKind::SendReceive : FailureKind::Connect, t.sent, detail);
    }
}

// Range header value with an inclusive end: from 1048576 and no end gives "bytes=1048576-"; from 0
// to 99 gives "bytes=0-99".
std::string range_value(const Range& r) {
    std::string v = "bytes=" + std::to_string(r.from) + "-";
    if (r.to) v += std::to_string(*r.to);
    return v;
}

}  // namespace

// Compares names case-insensitively and returns the first match's value.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

Json Response::json() const { return parse_json_limited(body); }

TransportError::TransportError(FailureKind kind, bool sent, const std::string& detail)
    : HttpError(detail), kind_(kind), sent_(sent) {}

// A time-out is named by whether the request had gone out: after sending it is a read time-out.
std::string TransportError::kind_name() const {
    switch (kind_) {
        case FailureKind::Connect:
            return "ConnectionError";
        case FailureKind::Timeout:
            return sent_ ? "ReadTimeout" : "ConnectTimeout";
        case FailureKind::SendReceive:
            return "ReceiveError";
        case FailureKind::Tls:
            return "SSLError";
        case FailureKind::TooManyRedirects:
            return "TooManyRedirects";
        case FailureKind::BadUrl:
            return "InvalidURL";
        case FailureKind::ProtocolRefused:
            return "InvalidSchema";
    }
    return "HttpError";
}

TooManyErrorResponses::TooManyErrorResponses(long last_status)
    : HttpError(format("too many error responses (HTTP %ld)", last_status)), status_(last_status) {}

const RetryPolicy& RETRY() {
    // Retries 500, 502, 503 and 504 for GET and HEAD only.
    static const RetryPolicy p{4, 4, 4, 0.5, {500, 502, 503, 504}, {"GET", "HEAD"}, true};
    return p;
}

const RetryPolicy& NO_RETRY() {
    static const RetryPolicy p{};
    return p;
}

const log::Logger& net_logger() { return logger; }

// True only for time-outs after the request went out; a connect time-out does not count.
bool is_slow_connection(const std::exception& e) {
    const auto* t = dynamic_cast<const TransportError*>(&e);
    return t && t->kind() == FailureKind::Timeout && t->sent();
}

double backoff_pause(const RetryPolicy& policy, int failures) {
    // No pause before the first retry. With factor 0.5, failure 2 waits 1 s, failure 3 waits 2 s,
    // failure 4 waits 4 s; the pause never exceeds 120 s.
    if (failures <= 1) return 0;
    return std::min(120.0, policy.backoff_factor * std::pow(2.0, failures - 1));
}

std::optional<double> retry_after_seconds(std::string_view value, double now_wall) {
    std::string v(trim(value));
    if (v.empty()) return std::nullopt;
    // The delta-seconds form. More than nine digits is taken as the cap without parsing.
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (v.size() > 9) return RETRY_AFTER_MAX;
        return std::min(RETRY_AFTER_MAX, std::stod(v));
    }
    // IMF-fixdate, the form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    char wd[4] = {}, mon[4] = {}, zone[4] = {};
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    // All eight fields must parse, or the header is ignored and the backoff pause stays.
    if (std::sscanf(v.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", wd, &day, mon, &year, &h, &m, &s, zone) != 8)
        return std::nullopt;
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(mon, months[i]) == 0) month = i;
    // The month is matched by name and the zone must be GMT; the weekday is not checked against
    // the date.
    if (month < 0 || day < 1 || day > 31 || std::string(zone) != "GMT") return std::nullopt;
    // Calendar arithmetic in UTC: timegm is not on every system.
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month + 1)},
                                           std::chrono::day{unsigned(day)}};
    const auto at_time =
        std::chrono::sys_days{date} + std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{s};
    double at =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(at_time.time_since_epoch()).count());
    // A date already past gives 0; one 90 s after now_wall gives 90.
    return std::clamp(at - now_wall, 0.0, RETRY_AFTER_MAX);
}

// Keeps letters, digits and "-._~" and percent-encodes every other byte in upper-case hex. A space
// becomes %20 and "/" becomes %2F, so a segment cannot add a path level.
std::string encode_path_segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct Session::Impl {
    Clock* clock;
    RetryPolicy policy;
    SharePtr share;
    // One lock per kind of shared data, as libcurl asks of share handles.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
        static_cast<Impl*>(p)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* p) {
        static_cast<Impl*>(p)->locks[static_cast<size_t>(data)].unlock();
    }

    // Handles of finished requests, reset, for the next ones: a new handle
    // costs a socket pair, buffers and their page faults, which thousands of
    // small downloads feel. Declared after `share`, so they go first.
    std::mutex idle_mutex;
    std::vector<EasyPtr> idle;
    // Handles given back beyond this count are freed at once.
    static constexpr size_t MAX_IDLE = 16;

    // Reuses the newest idle handle; the lock is held only around the vector, never during
    // curl_easy_init.
    EasyPtr take_handle() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                EasyPtr h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        EasyPtr h(curl_easy_init());
        if (!h) throw std::runtime_error("curl_easy_init");
        return h;
    }
    void give_back(EasyPtr h) {
        // Its options point into the finished request; none may outlive it.
        curl_easy_reset(h.get());
        std::lock_guard lock(idle_mutex);
        // When the pool is full, h goes out of scope here and curl_easy_cleanup frees it.
        if (idle.size() < MAX_IDLE) idle.push_back(std::move(h));
    }

    // The share handle gets `this` as its lock userdata, so Impl must never move; Session holds it
    // through a unique_ptr, which keeps its address across Session moves.
    Impl(Clock& c, const RetryPolicy& p) : clock(&c), policy(p) {
        global_init();
        share.reset(curl_share_init());
        if (!share) throw std::runtime_error("curl_share_init");
        curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    Response perform(const Request& req, Transfer& t);
    Response send(const Request& req);
};

Response Session::Impl::perform(const Request& req, Transfer& t) {
    struct Lease {
        Impl& impl;
        EasyPtr easy;
        ~Lease() { impl.give_back(std::move(easy)); }
    } lease{*this, take_handle()};
    CURL* h = lease.easy.get();
    // libcurl writes into this buffer through the option set below; give_back's reset drops that
    // pointer before the frame ends.
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_SHARE, share.get());
    // The shared pool keeps 5 idle connections by default: with 32 downloads
    // at once, spread over the vendor's hosts, most would be closed after
    // every file and opened again.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 64L);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several threads; no SIGALRM for name lookups
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, socket_not_inherited);
    // Only http and https, for the address and every redirect: a website
    // answer must never make us read file:, ftp: or anything else.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    // Past 30 redirects libcurl stops with CURLE_TOO_MANY_REDIRECTS, which send does not retry.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities stay trusted through the default CA folder.
    std::string ca_file;
    if (auto ca = config::test_ca_file()) {
        ca_file = path_text(*ca);
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.connect * 1000));
    std::string ua = "NOVREL-Launcher/" + std::string(config::VERSION);
    curl_easy_setopt(h, CURLOPT_USERAGENT, ua.c_str());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Large streamed bodies: fewer, larger reads and sink calls.
    if (req.sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    // libcurl calls the xferinfo callback only when progress is enabled, and the stall watchdog
    // lives there.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

    // curl_slist_append returns the list's head, which changes when the first item goes in. The
    // old pointer is released before reset so the list is never freed while it is still in use.
    SlistPtr list;
    auto add = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) throw std::bad_alloc();
        (void)list.release();  // same list, now one item longer
        list.reset(grown);
    };
    for (const auto& [k, v] : req.headers) add(k + ": " + v);
    // A large POST would otherwise wait a second for "100 Continue".
    add("Expect:");
    if (req.range) add("Range: " + range_value(*req.range));

    std::string json_body;
    MimePtr mime;
    if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req.method == "POST") {
        if (req.json) {
            json_body = dump_json(*req.json);
            add("Content-Type: application/json");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body.data());
        } else if (!req.multipart.empty()) {
            mime.reset(curl_mime_init(h));
            for (const auto& f : req.multipart) {
                curl_mimepart* part = curl_mime_addpart(mime.get());
                curl_mime_name(part, f.field.c_str());
                curl_mime_data(part, f.data.data(), f.data.size());
                if (!f.filename.empty()) curl_mime_filename(part, f.filename.c_str());
                if (!f.content_type.empty()) curl_mime_type(part, f.content_type.c_str());
            }
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        } else {
            // With neither json, multipart nor body, this posts the empty json_body: a POST with
            // no content.
            const std::string& b = req.body ? *req.body : json_body;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
        }
    } else if (req.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    // Set after every add, because the list's head only settles once the first item is in.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    CURLcode rc = curl_easy_perform(h);
    // A callback's exception takes precedence over the write or abort error its return value
    // caused.
    if (t.callback_error) std::rethrow_exception(t.callback_error);
    if (rc != CURLE_OK) throw to_error(rc, t, errbuf);
    // libcurl accepts a connection closed in the middle of the head.
    if (!t.head_done) throw TransportError(FailureKind::SendReceive, true, "en-tête de réponse incomplet");

    Response r = std::move(t.head);
    // libcurl's status replaces the one parsed from the status line.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    char* eff = nullptr;
    // After followed redirects, this is the address that answered.
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) r.url = eff;
    return r;
}

Response Session::Impl::send(const Request& req) {
    // Only methods named in the policy are retried after the request went out or on a status;
    // connect failures are retried for any method.
    const bool idempotent = contains(policy.methods, req.method);
    int total = 0, connect = 0, read = 0, failures = 0;
    while (true) {
        auto retries_left = [&] { return total < policy.total; };
        Transfer t;
        t.req = &req;
        t.read_timeout = req.timeout.read;
        t.will_retry = [&](long status, bool has_ra) {
            if (!idempotent || !retries_left()) return false;
            if (contains(policy.statuses, status)) return true;
            return policy.respect_retry_after && has_ra && (status == 413 || status == 429 || status == 503);
        };
        double pause = 0;
        try {
            Response r = perform(req, t);
            bool has_ra = r.header("Retry-After").has_value();
            // A status is retried only for an idempotent method under a policy that allows
            // retries: either a listed status, or 413, 429 or 503 carrying Retry-After when the
            // policy respects it.
            bool status_caused =
                idempotent && policy.total > 0 &&
                (contains(policy.statuses, r.status) ||
                 (policy.respect_retry_after && has_ra && (r.status == 413 || r.status == 429 || r.status == 503)));
            if (!status_caused) return r;
            // Once the retries are used up, the status is reported as an error rather than
            // returned.
            if (!retries_left()) throw TooManyErrorResponses(r.status);
            ++failures;
            pause = backoff_pause(policy, failures);
            // A Retry-After that parses replaces the backoff pause.
            if (policy.respect_retry_after && has_ra)
                if (auto s = retry_after_seconds(*r.header("Retry-After"), clock->wall())) pause = *s;
        } catch (const TransportError& e) {
            if (t.head_done) throw;  // the body is not covered by the policy
            bool retry = false;
            if (e.is_connection_failure())
                retry = connect < policy.connect && retries_left();
            else if (e.sent() && (e.kind() == FailureKind::Timeout || e.kind() == FailureKind::SendReceive))
                retry = idempotent && read < policy.read && retries_left();
            if (!retry) throw;
            if (e.is_connection_failure())
                ++connect;
            else
                ++read;
            ++failures;
            pause = backoff_pause(policy, failures);
        }
        // Each retry uses up one of policy.total; with total 4 there are at most five attempts.
        ++total;
        clock->sleep(pause);
    }
}

Session::Session(Clock& clock, const RetryPolicy& policy) : impl_(std::make_unique<Impl>(clock, policy)) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const RetryPolicy& Session::policy() const { return impl_->policy; }

Response Session::request(const Request& request) { return impl_->send(request); }

Response Session::get(const std::string& url, Timeout timeout, Headers headers) {
    Request r;
    r.url = url;
    r.timeout = timeout;
    r.headers = std::move(headers);
    return request(r);
}

Response Session::head(const std::string& url, Timeout timeout, Headers headers) {
    Request r;
    r.method = "HEAD";
    r.url = url;
    r.timeout = timeout;
    r.headers = std::move(headers);
    return request(r);
}

Response Session::post_json(const std::string& url, const Json& body, Timeout timeout, Headers headers) {
    Request r;
    r.method = "POST";
    r.url = url;
    r.timeout = timeout;
    r.json = body;
    r.headers = std::move(headers);
    return request(r);
}

// No retries: one attempt per request.
Session quick_session(Clock& clock) { return Session(clock, NO_RETRY()); }

bool site_reachable(const std::string& website_url, Timeout timeout) {
    Session http = quick_session();
    // HEAD first; some servers refuse it with 405.
    std::string url = website_url + "/";
    try {
        long status = http.head(url, timeout).status;
        if (status == 405) {
            Request r;
            r.url = url;
            r.timeout = timeout;
            // Streamed and closed at the head: only the status matters.
            struct Enough {};
            long got = 0;
            r.sink = [](std::string_view) {};
            // Throwing from on_head stops the GET right after its head. perform rethrows the
            // exception, and send lets it through because it is not a TransportError.
            r.on_head = [&got](const Response& h) -> bool {
                got = h.status;
                throw Enough{};
            };
            try {
                status = http.request(r).status;
            } catch (const Enough&) {
                status = got;
            }
        }
        // Any answer below 500, 404 included, means the site is reachable.
        return status < 500;
    } catch (const HttpError& e) {
        logger.info("Site injoignable : %s", std::string(e.what()));
        return false;
    }
}

// Checks the website address from the configuration.
bool site_reachable(Timeout timeout) { return site_reachable(config::WEBSITE_URL(), timeout); }

}  // namespace novrel::net
