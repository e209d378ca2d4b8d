#include "updater/durability.h"

#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/fsync.h"
#include "updater/hash_cache.h"

namespace novrel::updater {

namespace {

// Files landed and not yet flushed, across every sync of the process: a mod
// listing may hash a file that a concurrent sync has just landed.
struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::string, int> waiting;  // key -> flushes queued
    std::unordered_set<std::string> failed;        // last flush failed

    void add(const std::string& key) {
        std::lock_guard lock(mutex);
        ++waiting[key];
        failed.erase(key);
    }
    void done(const std::string& key, bool ok) {
        {
            std::lock_guard lock(mutex);
            auto it = waiting.find(key);
            if (it != waiting.end() && --it->second == 0) waiting.erase(it);
            if (ok)
                failed.erase(key);
            else
                failed.insert(key);
        }
        changed.notify_all();
    }
};

Pending& pending() {
    static Pending p;
    return p;
}

}  // namespace

Durability::Durability(Flusher flush) : flush_(std::move(flush)) {
    if (!flush_) flush_ = [](const fs::path& p) { flush_file(p); };
}

Durability::~Durability() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void Durability::land(const fs::path& part, const fs::path& dest) {
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    // Marked before the rename: from the moment the file is visible, a
    // concurrent cache save waits for its flush.
    const std::string key = HashCache::key_of(dest);
    pending().add(key);
    std::error_code ec;
    rename_into_place(part, dest, ec);
    if (ec) {
        // Nothing landed; the destination keeps whatever state it had.
        pending().done(key, true);
        throw fs::filesystem_error("rename", part, dest, ec);
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(dest);
    }
    changed_.notify_all();
}

std::vector<Durability::Failure> Durability::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return std::exchange(failures_, {});
}

void Durability::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;  // closing, and everything flushed
        fs::path path = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        std::exception_ptr error;
        try {
            flush_(path);
        } catch (...) {
            error = std::current_exception();
        }
        pending().done(HashCache::key_of(path), !error);
        lock.lock();
        busy_ = false;
        if (error) failures_.push_back({std::move(path), error});
        changed_.notify_all();
    }
}

std::vector<std::string> wait_until_durable(const std::vector<std::string>& keys) {
    Pending& p = pending();
    std::unique_lock lock(p.mutex);
    p.changed.wait(lock, [&] {
        if (p.waiting.empty()) return true;
        for (const auto& k : keys)
            if (p.waiting.count(k)) return false;
        return true;
    });
    std::vector<std::string> failed;
    if (!p.failed.empty())
        for (const auto& k : keys)
            if (p.failed.count(k)) failed.push_back(k);
    return failed;
}

}  // namespace novrel::updater
