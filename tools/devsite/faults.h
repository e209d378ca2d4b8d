// Fault injection shared by every area of the development site: tests make
// a path answer error statuses, wait before the head, stall or cut the body,
// or send altered bytes. Set by "--fault JSON" (repeatable) and by the admin
// endpoint, which answers loopback peers only:
//   POST   /_admin/faults        one fault object, or a list of them
//   DELETE /_admin/faults        removes every fault and resets the counters
//   GET    /_admin/hits?path=P   {"count": requests that reached P}
//   GET    /_admin/served        {"bytes": body bytes sent since start or last reset}
//   DELETE /_admin/served        resets that count
// "--rate-limit BYTES" caps the bodies of every answer together at that many
// bytes a second, as a player's link would.
// Fault object (every field but "path" optional):
//   "path"         exact request path, or a prefix ending in "*"
//   "method"       only this method ("GET", "HEAD", "POST"); default any
//   "statuses"     [503, 503, ...] one per matching request, in order; while
//                  any is left the request is answered with it and not routed
//   "retry_after"  Retry-After header of those answers
//   "headers"      {"Location": "..."} more headers of those answers
//   "body", "content_type", "body_repeat"
//                  body of those answers (repeated body_repeat times);
//                  default {"error": "panne simulée"}
//   "delay_ms"     wait before the head of every matching request
//   "stall_after", "stall_ms"
//                  after N body bytes, hold the connection stall_ms (default
//                  60000) and then close it
//   "cut_after"    after N body bytes, close the connection
//   "wrong_bytes"  true: every body byte altered, length unchanged
//   "trickle_ms"   body sent in 256-byte pieces with this pause between
//   "times"        how many routed requests get delay and body effects;
//                  default unlimited
// A fault with statuses and no other effect disappears once they are used.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace devsite {

struct Site;

struct Fault {
    std::string path;
    std::string method;
    std::vector<int> statuses;
    std::string retry_after;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    size_t body_repeat = 1;
    int delay_ms = 0;
    long long stall_after = -1;
    int stall_ms = 60000;
    long long cut_after = -1;
    bool wrong_bytes = false;
    int trickle_ms = 0;
    int times = -1;

    bool matches(const httplib::Request& req) const;
    bool has_effects() const {
        return delay_ms > 0 || stall_after >= 0 || cut_after >= 0 || wrong_bytes || trickle_ms > 0;
    }
};

// Throws std::invalid_argument on a missing path or a field of the wrong type.
Fault parse_fault(const nlohmann::json& j);

// Bodies of all answers together, spaced so that they go out at `rate`
// bytes a second at most.
class RateLimit {
public:
    explicit RateLimit(double bytes_per_s) : rate_(bytes_per_s) {}
    // Waits until `n` more bytes may go.
    void take(size_t n);

private:
    double rate_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point next_{};
};

struct FaultTable {
    std::mutex mutex;
    std::vector<Fault> faults;
    std::vector<std::pair<std::string, int>> hits;  // path, count
    std::atomic<long long> served{0};
    std::unique_ptr<RateLimit> rate;  // none: as fast as the machine goes
};

void add_fault(Site& site, Fault fault);
void clear_faults(Site& site);

// Installs the admin endpoint, the flags' faults and the routing hooks that
// apply them. The site's pre- and post-routing handlers belong to this file:
// other areas must not replace them. Call before the other mounts.
void mount_faults(Site& site);

// Counts the request and answers it from a fault's status when one is due
// (true: answered, do not route). Waits first when the fault says so.
bool apply_faults(Site& site, const httplib::Request& req, httplib::Response& res);

// Serves a file with Range support; body faults apply to it like to any
// other answer. 404 when the file cannot be opened.
void serve_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file,
                const std::string& content_type);

// True when the peer is this machine.
bool is_loopback_peer(const httplib::Request& req);

}  // namespace devsite
