// Collects every record of the "novrel" tree while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace novrel::test {

// Registers a handler with the log while alive and keeps every record it receives.
class CaptureLog {
public:
    // The handler is added on construction and removed on destruction, so records are kept only
    // during this object's lifetime.
    CaptureLog() : handler_(std::make_shared<Sink>()) { log::add_handler(handler_); }
    ~CaptureLog() { log::remove_handler(handler_); }
    // Copying is deleted because a copy would share the same handler, and each destructor would
    // remove it.
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    std::vector<log::Record> records() const {
        std::lock_guard lock(handler_->mutex);
        return handler_->records;
    }
    // Matches level and message exactly; a substring does not count.
    bool contains(log::Level level, const std::string& message) const {
        for (const auto& r : records())
            if (r.level == level && r.message == message) return true;
        return false;
    }
    // Every record formatted as it would reach the file.
    std::string text() const {
        std::string out;
        // Each record goes through `log::format_record`, and the results are concatenated in
        // arrival order.
        for (const auto& r : records()) out += log::format_record(r);
        return out;
    }

private:
    struct Sink final : log::Handler {
        Sink() : Handler(log::Level::Debug) {}
        void emit(const log::Record& r) override {
            std::lock_guard lock(mutex);
            records.push_back(r);
        }
        // Mutable so the const `records()` can lock it while `emit` runs on other threads.
        mutable std::mutex mutex;
        std::vector<log::Record> records;
    };
    std::shared_ptr<Sink> handler_;
};

}  // namespace novrel::test
