// Downloaded files land (rename over the destination) before their bytes are
// on the disk; a background thread flushes them while later downloads go on.
// No hash cache save vouches for a landed file before its flush has ended,
// so after a power cut the cache never trusts bytes that were lost.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace novrel::updater {

namespace fs = std::filesystem;

// Flushes one existing file to the disk; throws on failure.
using Flusher = std::function<void(const fs::path&)>;

class Durability {
public:
    // An empty flusher means novrel::flush_file.
    explicit Durability(Flusher flush = {});
    // Waits for the flushes still queued.
    ~Durability();
    Durability(const Durability&) = delete;
    Durability& operator=(const Durability&) = delete;

    // Renames the verified `part` over `dest` and queues the flush of `dest`.
    // Throws std::filesystem::filesystem_error when the rename fails.
    void land(const fs::path& part, const fs::path& dest);

    struct Failure {
        fs::path path;
        std::exception_ptr error;
    };
    // Waits until every landed file is flushed; answers, once each, the
    // files whose flush failed.
    std::vector<Failure> wait();

private:
    void run();

    Flusher flush_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<fs::path> queue_;
    bool busy_ = false;
    bool closing_ = false;
    std::vector<Failure> failures_;
    std::thread worker_;  // started by the first landing
};

// For HashCache::save: blocks while a file of `keys` (HashCache::key_of)
// waits for its flush, in any Durability of the process; answers the keys
// whose last flush failed, which no cache may vouch for.
std::vector<std::string> wait_until_durable(const std::vector<std::string>& keys);

}  // namespace novrel::updater
