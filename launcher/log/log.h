// The launcher log: one logger tree "novrel" whose children ("novrel.net",
// "novrel.ui", ...) send their records to the handlers of the root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"

namespace novrel::log {

enum class Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string logger;
    std::string message;
    std::string trace;  // error description and stack trace, may be empty
    double time;        // seconds since the epoch
};

// "2026-12-16 06:21:21 INFO    novrel.ui: message", then the trace lines;
// every line ends with the platform's line break.
std::string format_record(const Record& record);

class Handler {
public:
    explicit Handler(Level level) : level_(level) {}
    virtual ~Handler() = default;
    Level level() const { return level_; }
    // Called for records at or above level(); must be thread-safe.
    virtual void emit(const Record& record) = 0;

private:
    Level level_;
};

// Handlers of the root logger; every logger of the tree reaches them.
void add_handler(std::shared_ptr<Handler> handler);
void remove_handler(const std::shared_ptr<Handler>& handler);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    template <class... A>
    void debug(const char* fmt, const A&... a) const {
        log(Level::Debug, format(fmt, a...));
    }
    template <class... A>
    void info(const char* fmt, const A&... a) const {
        log(Level::Info, format(fmt, a...));
    }
    template <class... A>
    void warning(const char* fmt, const A&... a) const {
        log(Level::Warning, format(fmt, a...));
    }
    template <class... A>
    void error(const char* fmt, const A&... a) const {
        log(Level::Error, format(fmt, a...));
    }
    template <class... A>
    void critical(const char* fmt, const A&... a) const {
        log(Level::Critical, format(fmt, a...));
    }

    void log(Level level, std::string message, std::string trace = {}) const;

private:
    std::string name_;
};

// Appends to a file that rotates to .1, .2, .3 before a line would bring it
// to 1,000,000 bytes; each record is flushed at once.
class RotatingFileHandler final : public Handler {
public:
    static constexpr std::uintmax_t MAX_BYTES = 1'000'000;
    static constexpr int BACKUPS = 3;
    // Throws when the file cannot be opened.
    explicit RotatingFileHandler(std::filesystem::path path, Level level = Level::Debug);
    ~RotatingFileHandler() override;
    void emit(const Record& record) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class StderrHandler final : public Handler {
public:
    explicit StderrHandler(Level level = Level::Info) : Handler(level) {}
    void emit(const Record& record) override;
};

// Configures the log once per process (later calls return at once) and
// returns the "novrel" logger: file output in `log_file` (its folder is
// created), console output INFO and up, the unhandled-error hook, and the
// start banner.
Logger setup(const std::filesystem::path& log_file);

// Writes "Exception non gérée" with the current exception's description and
// a stack trace at CRITICAL; the unhandled-error hook calls it.
void log_unhandled(std::string_view description);

// The last `lines` lines of a text file (at most its last 64 KiB are read),
// invalid UTF-8 replaced by U+FFFD, joined with LF; empty when unreadable.
std::string tail(const std::filesystem::path& path, int lines = 30);

}  // namespace novrel::log
