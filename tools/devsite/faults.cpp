/*
 * Injects faults into the development server's HTTP traffic and meters what it sends. Faults come
 * from the command line or an admin route and sit in a shared FaultTable. The pre-routing hook
 * counts each hit, takes the first matching fault, and either answers at once with its next
 * scripted status or lets the route run. A body effect is left in a thread-local for the same
 * request's post-routing hook, which wraps the body and then meters every non-admin body through
 * the optional RateLimit. Admin routes accept only loopback peers.
 */
#include "faults.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "site.h"

namespace devsite {

namespace {

using nlohmann::json;

// Body effects chosen in the pre-routing hook for the request this thread is
// handling; the post-routing hook of the same request applies them.
struct BodyEffect {
    // A negative byte count turns the stall or the cut off. stall_ms and trickle_ms are pauses in
    // milliseconds.
    long long stall_after = -1;
    int stall_ms = 0;
    long long cut_after = -1;
    bool wrong_bytes = false;
    int trickle_ms = 0;
};
// Works only because both hooks of one request run on the same thread. apply_faults resets it
// first, so no effect carries over to a later request.
thread_local std::optional<BodyEffect> pending;

// Creates the table on first use and hands out the one instance that all hooks and admin routes
// share.
FaultTable& table(Site& site) {
    if (!site.faults) site.faults = std::make_shared<FaultTable>();
    return *site.faults;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool is_admin(const std::string& path) { return path.rfind("/_admin/", 0) == 0; }

// Wraps the body (buffered or provided) so that it is written through the
// effect: bytes altered, and a stall or a cut after N bytes.
void wrap_body(httplib::Response& res, const BodyEffect& fx) {
    httplib::ContentProvider inner;
    size_t length = 0;
    // A buffered body is moved into a shared string and served by a provider, so buffered and
    // provided bodies pass through the same writer.
    if (!res.body.empty()) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        length = body->size();
        inner = [body](size_t offset, size_t len, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, std::min(len, body->size() - offset));
        };
    } else if (res.content_provider_ && !res.is_chunked_content_provider_ && res.content_length_ > 0) {
        inner = res.content_provider_;
        length = res.content_length_;
    } else {
        return;  // no body, or a chunked one: nothing to alter
    }
    auto sent = std::make_shared<long long>(0);
    auto stop = std::make_shared<bool>(false);
    res.content_length_ = length;
    res.is_chunked_content_provider_ = false;
    // sent and stop live in shared pointers, so the byte count carries across successive provider
    // calls for one response.
    res.content_provider_ = [inner, fx, sent, stop](size_t offset, size_t len, httplib::DataSink& sink) {
        httplib::DataSink proxy;
        proxy.is_writable = sink.is_writable;
        proxy.done = sink.done;
        proxy.write = [&](const char* data, size_t n) {
            std::string chunk(data, n);
            // Each byte is XORed with a fixed mask: the length stays the same but the content
            // changes.
            if (fx.wrong_bytes)
                for (auto& c : chunk) c = static_cast<char>(c ^ 0x5A);
            long long limit = -1;
            if (fx.cut_after >= 0) limit = fx.cut_after;
            // The effective limit is the smaller of cut_after and stall_after. Example:
            // stall_after 400, cut_after 1000 and a first 16384-byte chunk. 400 bytes are written,
            // the thread sleeps stall_ms, then stop ends the response, so a stall is always
            // followed by an end.
            if (fx.stall_after >= 0 && (limit < 0 || fx.stall_after < limit)) limit = fx.stall_after;
            if (limit >= 0 && *sent + static_cast<long long>(chunk.size()) >= limit) {
                chunk.resize(static_cast<size_t>(std::max(0LL, limit - *sent)));
                if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
                *sent += static_cast<long long>(chunk.size());
                // Sleeps only when the stall, not the cut, set the limit.
                if (fx.stall_after >= 0 && fx.stall_after == limit) sleep_ms(fx.stall_ms);
                *stop = true;
                return false;
            }
            // Writes the chunk in 256-byte slices with trickle_ms between them: a 1000-byte chunk
            // goes out as 256, 256, 256 and 232 bytes with three pauses.
            if (fx.trickle_ms > 0) {
                for (size_t i = 0; i < chunk.size(); i += 256) {
                    if (i > 0) sleep_ms(fx.trickle_ms);
                    size_t k = std::min<size_t>(256, chunk.size() - i);
                    if (!sink.write(chunk.data() + i, k)) return false;
                    *sent += static_cast<long long>(k);
                }
                return true;
            }
            *sent += static_cast<long long>(chunk.size());
            return sink.write(chunk.data(), chunk.size());
        };
        bool ok = inner(offset, len, proxy);
        // stop makes the provider report failure even when the inner one succeeded, so the server
        // sends nothing more.
        return ok && !*stop;
    };
}

// Every body goes out through this: counted, and spaced by the rate limit.
void wrap_link(httplib::Response& res, FaultTable& t) {
    // A buffered body is counted whole, and the rate limit is taken for all of it at once, before
    // any byte goes out.
    if (!res.body.empty()) {
        t.served += static_cast<long long>(res.body.size());
        if (t.rate) t.rate->take(res.body.size());
        return;
    }
    if (!res.content_provider_) return;
    auto inner = res.content_provider_;
    res.content_provider_ = [inner, &t](size_t offset, size_t len, httplib::DataSink& sink) {
        httplib::DataSink proxy;
        proxy.is_writable = sink.is_writable;
        proxy.done = sink.done;
        proxy.write = [&](const char* data, size_t n) {
            // Pieces small enough that a limited link still sends steadily.
            constexpr size_t PIECE = 16 * 1024;
            // Example: a 40000-byte write goes out as 16384, 16384 and 7232 bytes, each waiting on
            // the rate limit first. Bytes are counted only after the sink accepts them.
            for (size_t at = 0; at < n; at += PIECE) {
                const size_t k = std::min(PIECE, n - at);
                if (t.rate) t.rate->take(k);
                if (!sink.write(data + at, k)) return false;
                t.served += static_cast<long long>(k);
            }
            return true;
        };
        return inner(offset, len, proxy);
    };
}

// Linear search over hits, which keeps paths in first-seen order. A new path starts at 1.
void count_hit(FaultTable& t, const std::string& path) {
    for (auto& [p, n] : t.hits)
        if (p == path) {
            ++n;
            return;
        }
    t.hits.emplace_back(path, 1);
}

}  // namespace

// next_ is the time the next byte may start. Each caller reserves n / rate_ seconds from it under
// the lock, then sleeps outside the lock until its own start, so concurrent callers queue.
// Example: at rate_ 1048576 per second, a 16384-byte piece moves next_ on by about 15.6 ms.
void RateLimit::take(size_t n) {
    using namespace std::chrono;
    steady_clock::time_point at;
    {
        std::lock_guard lock(mutex_);
        const auto now = steady_clock::now();
        // A link that was idle has no credit beyond a short burst.
        if (next_ < now - milliseconds(50)) next_ = now - milliseconds(50);
        at = next_;
        next_ += duration_cast<steady_clock::duration>(duration<double>(static_cast<double>(n) / rate_));
    }
    std::this_thread::sleep_until(at);
}

bool Fault::matches(const httplib::Request& req) const {
    if (!method.empty() && method != req.method) return false;
    if (!path.empty() && path.back() == '*') return req.path.rfind(path.substr(0, path.size() - 1), 0) == 0;
    return req.path == path;
}

// Missing fields keep their defaults: stall_ms 60000, body_repeat 1, times -1, and the Fault's own
// content type. A numeric retry_after becomes its decimal text, and JSON type errors become
// invalid_argument.
Fault parse_fault(const json& j) {
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
        throw std::invalid_argument("a fault needs a \"path\"");
    Fault f;
    try {
        f.path = j["path"].get<std::string>();
        f.method = j.value("method", "");
        if (j.contains("statuses")) f.statuses = j["statuses"].get<std::vector<int>>();
        if (j.contains("retry_after"))
            f.retry_after = j["retry_after"].is_string() ? j["retry_after"].get<std::string>()
                                                         : std::to_string(j["retry_after"].get<long long>());
        if (j.contains("headers"))
            for (auto& [k, v] : j["headers"].items()) f.headers.emplace_back(k, v.get<std::string>());
        if (j.contains("body")) f.body = j["body"].get<std::string>();
        f.content_type = j.value("content_type", f.content_type);
        f.body_repeat = j.value("body_repeat", size_t{1});
        f.delay_ms = j.value("delay_ms", 0);
        f.stall_after = j.value("stall_after", -1LL);
        f.stall_ms = j.value("stall_ms", 60000);
        f.cut_after = j.value("cut_after", -1LL);
        f.wrong_bytes = j.value("wrong_bytes", false);
        f.trickle_ms = j.value("trickle_ms", 0);
        f.times = j.value("times", -1);
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("bad fault: ") + e.what());
    }
    return f;
}

void add_fault(Site& site, Fault fault) {
    auto& t = table(site);
    std::lock_guard lock(t.mutex);
    t.faults.push_back(std::move(fault));
}

void clear_faults(Site& site) {
    auto& t = table(site);
    std::lock_guard lock(t.mutex);
    t.faults.clear();
    t.hits.clear();
}

bool is_loopback_peer(const httplib::Request& req) {
    const auto& a = req.remote_addr;
    return a == "127.0.0.1" || a == "::1" || a == "::ffff:127.0.0.1" || a.rfind("127.", 0) == 0;
}

// Admin paths skip faults and are not counted in hits. The first matching fault in insertion order
// wins and is copied before any erase, because erase invalidates the iterator. Returns true only
// when a status was taken, so the hook then skips the route.
bool apply_faults(Site& site, const httplib::Request& req, httplib::Response& res) {
    pending.reset();
    if (is_admin(req.path)) return false;
    auto& t = table(site);
    std::optional<int> status;
    Fault chosen;
    {
        std::lock_guard lock(t.mutex);
        count_hit(t, req.path);
        for (auto it = t.faults.begin(); it != t.faults.end(); ++it) {
            if (!it->matches(req)) continue;
            chosen = *it;
            // Each match consumes one scripted status: statuses [503, 503] fail two requests. Once
            // the list is empty, a fault without body effects is removed, while one with effects
            // stays and keeps applying them.
            if (!it->statuses.empty()) {
                status = it->statuses.front();
                it->statuses.erase(it->statuses.begin());
                if (it->statuses.empty() && !it->has_effects()) t.faults.erase(it);
            } else if (it->has_effects()) {
                // times counts uses of an effects-only fault. A value of zero or below never runs
                // out.
                if (it->times > 0 && --it->times == 0) t.faults.erase(it);
            }
            break;
        }
    }
    // A default Fault has an empty path, which marks that nothing matched.
    if (chosen.path.empty()) return false;
    // The delay runs after the lock is released, so other requests are not held up.
    if (chosen.delay_ms > 0) sleep_ms(chosen.delay_ms);
    if (status) {
        res.status = *status;
        // Answered before the request's body is read: the client must not
        // send its next request on this connection, where the unread body
        // would be taken for it.
        const bool has_body = req.has_header("Transfer-Encoding") ||
                              (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
        if (has_body) res.set_header("Connection", "close");
        if (!chosen.retry_after.empty()) res.set_header("Retry-After", chosen.retry_after);
        for (const auto& [k, v] : chosen.headers) res.set_header(k, v);
        std::string body;
        if (chosen.body) {
            body.reserve(chosen.body->size() * chosen.body_repeat);
            // Repeats the body: "ab" with body_repeat 3 sends "ababab".
            for (size_t i = 0; i < chosen.body_repeat; ++i) body += *chosen.body;
        } else {
            body = json{{"error", "panne simulée"}}.dump();
        }
        res.set_content(body, chosen.content_type);
    }
    if (chosen.stall_after >= 0 || chosen.cut_after >= 0 || chosen.wrong_bytes || chosen.trickle_ms > 0)
        pending =
            BodyEffect{chosen.stall_after, chosen.stall_ms, chosen.cut_after, chosen.wrong_bytes, chosen.trickle_ms};
    return status.has_value();
}

// Streams a regular file through a shared stream, at most 64 KiB per provider call. A missing or
// non-regular file gets a JSON 404.
void serve_file(const httplib::Request&, httplib::Response& res, const std::filesystem::path& file,
                const std::string& content_type) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) {
        res.status = 404;
        res.set_content(json{{"error", "introuvable"}}.dump(), "application/json");
        return;
    }
    // An empty file is sent as empty buffered content, with no provider.
    if (size == 0) {
        res.set_content("", content_type);
        return;
    }
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    res.set_content_provider(static_cast<size_t>(size), content_type,
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buf[64 * 1024];
                                 // Clears the end-of-file and fail flags left by the previous read
                                 // before seeking to the requested offset.
                                 in->clear();
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 size_t n = std::min(length, sizeof buf);
                                 in->read(buf, static_cast<std::streamsize>(n));
                                 auto got = static_cast<size_t>(in->gcount());
                                 // A read that yields nothing, as when the file shrank after its
                                 // size was taken, fails the provider and ends the response.
                                 return got > 0 && sink.write(buf, got);
                             });
}

// Handlers capture site by reference, so site must outlive the server. An invalid fault from the
// command line is printed and the process exits with status 2 before any hook is set.
void mount_faults(Site& site) {
    auto& t = table(site);
    if (site.options.rate_limit > 0) t.rate = std::make_unique<RateLimit>(site.options.rate_limit);
    for (const auto& text : site.options.faults) {
        try {
            add_fault(site, parse_fault(json::parse(text)));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "--fault %s: %s\n", text.c_str(), e.what());
            std::exit(2);
        }
    }

    site.server.set_pre_routing_handler([&site](const httplib::Request& req, httplib::Response& res) {
        // Admin paths from other machines are refused before any fault is considered.
        if (is_admin(req.path) && !is_loopback_peer(req)) {
            res.status = 403;
            res.set_content(json{{"error", "réservé à cette machine"}}.dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return apply_faults(site, req, res) ? httplib::Server::HandlerResponse::Handled
                                            : httplib::Server::HandlerResponse::Unhandled;
    });
    // Body effects are applied first, so the link wrapper meters what actually goes out after a
    // cut or stall.
    site.server.set_post_routing_handler([&site](const httplib::Request& req, httplib::Response& res) {
        if (pending) {
            BodyEffect fx = *pending;
            pending.reset();
            wrap_body(res, fx);
        }
        if (!is_admin(req.path)) wrap_link(res, table(site));
    });

    site.server.Post("/_admin/faults", [&site](const httplib::Request& req, httplib::Response& res) {
        try {
            json j = json::parse(req.body);
            // Accepts one fault or an array. If one fault in an array is bad, the ones before it
            // stay added and the reply is 400.
            if (j.is_array())
                for (const auto& f : j) add_fault(site, parse_fault(f));
            else
                add_fault(site, parse_fault(j));
            res.set_content(R"({"ok":true})", "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(json{{"error", e.what()}}.dump(), "application/json");
        }
    });
    // Clears faults and hit counts but leaves the served byte counter.
    site.server.Delete("/_admin/faults", [&site](const httplib::Request&, httplib::Response& res) {
        clear_faults(site);
        res.set_content(R"({"ok":true})", "application/json");
    });
    site.server.Get("/_admin/served", [&site](const httplib::Request&, httplib::Response& res) {
        res.set_content(json{{"bytes", table(site).served.load()}}.dump(), "application/json");
    });
    site.server.Delete("/_admin/served", [&site](const httplib::Request&, httplib::Response& res) {
        table(site).served = 0;
        res.set_content(R"({"ok":true})", "application/json");
    });
    // A path never hit, or a missing path parameter, gives count 0.
    site.server.Get("/_admin/hits", [&site](const httplib::Request& req, httplib::Response& res) {
        auto& tb = table(site);
        std::string path = req.get_param_value("path");
        int count = 0;
        {
            std::lock_guard lock(tb.mutex);
            for (const auto& [p, n] : tb.hits)
                if (p == path) count = n;
        }
        res.set_content(json{{"count", count}}.dump(), "application/json");
    });
}

}  // namespace devsite
