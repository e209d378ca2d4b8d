/*
 * Keeps one process-wide list of handlers behind a mutex. Every Logger, whatever its name, copies
 * that list under the lock and gives the Record, stamped with wall time, to each handler whose
 * threshold the record meets. format_record turns a record into the text both handlers write. The
 * rotating file handler appends one write per record and shifts its backups when the size limit
 * nears; the stderr handler writes and flushes. setup installs the handlers, the terminate hook
 * and the banner once per process, and tail reads back the end of a log file.
 */
#include "log/log.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/fsync.h"
#include "common/path_text.h"
#include "common/text.h"
#include "config/config.h"
#include "log/stacktrace.h"
#include "platform/os_info.h"

namespace novrel::log {

namespace fs = std::filesystem;

namespace {

// The handlers list and the configured flag are only read or changed while mutex is held.
struct Root {
    std::mutex mutex;
    std::vector<std::shared_ptr<Handler>> handlers;
    bool configured = false;
};

// The logger tree is process-wide by nature, like the process's stderr.
Root& root() {
    // A function-local static is initialised once, on the first call, even when threads race to
    // it.
    static Root r;
    return r;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        case Level::Critical:
            return "CRITICAL";
    }
    // Reached only for a value outside the five enumerators, such as a Level cast from another
    // integer; such records print as INFO.
    return "INFO";
}

std::string format_record(const Record& r) {
    std::string name(level_name(r.level));
    // Pads names shorter than "WARNING" so columns line up: "INFO" becomes "INFO   ". "CRITICAL"
    // is eight characters, so it is left as it is and its line sits one column further.
    if (name.size() < 7) name.resize(7, ' ');
    std::string line = format_local_time(r.time) + " " + name + " " + r.logger + ": " + r.message;
    line.append(EOL);
    if (!r.trace.empty()) {
        // Each line that split_lines yields gets the platform's line break, so every trace line
        // ends the same way as the header line.
        for (const auto& l : split_lines(r.trace)) {
            line.append(l);
            line.append(EOL);
        }
    }
    return line;
}

void add_handler(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(root().mutex);
    root().handlers.push_back(std::move(handler));
}

void remove_handler(const std::shared_ptr<Handler>& handler) {
    std::lock_guard lock(root().mutex);
    auto& hs = root().handlers;
    // Erase-remove drops every entry that points at this handler, so a handler added twice goes in
    // one call; an unknown handler changes nothing.
    hs.erase(std::remove(hs.begin(), hs.end(), handler), hs.end());
}

void Logger::log(Level level, std::string message, std::string trace) const {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(root().mutex);
        // Handlers are copied under the lock and called outside it. A handler may therefore log,
        // add or remove handlers without deadlocking, and the shared_ptr copies keep each handler
        // alive while it emits, even if it is removed meanwhile.
        handlers = root().handlers;
    }
    // With no handlers the record is never built and the clock is not read.
    if (handlers.empty()) return;
    Record record{level, name_, std::move(message), std::move(trace), system_clock().wall()};
    // Levels compare by number: a Warning (30) record reaches a handler at Info (20) but not one
    // at Error (40).
    for (auto& h : handlers)
        if (static_cast<int>(level) >= static_cast<int>(h->level())) h->emit(record);
}

struct RotatingFileHandler::Impl {
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    fs::path path;
    std::mutex mutex;
    // Null after a reopen failed; the next record tries again.
    std::unique_ptr<std::FILE, FileCloser> out;
    // Bytes counted in the file: its size at open plus every record written in full. Rotation is
    // decided from this count.
    std::uintmax_t size = 0;

    void open() {
        // Unbuffered and close-on-exec: each record is one write, and no
        // program we start holds the log open.
        // Private: records may name the player, addresses and folders.
        out.reset(open_unbuffered(path, "ab", FileAccess::Private));
        std::error_code ec;
        // An existing file keeps growing from its current size, so bytes from earlier runs count
        // toward rotation; an unreadable size counts as 0.
        size = fs::file_size(path, ec);
        if (ec) size = 0;
    }

    void rotate() {
        // The file is closed before the renames, so open() below starts a new file at path.
        out.reset();
        std::error_code ec;
        auto numbered = [&](int i) {
            fs::path p = path;
            p += "." + std::to_string(i);
            return p;
        };
        // With BACKUPS at 3: .3 is deleted, .2 becomes .3, .1 becomes .2, and the current file
        // becomes .1. Errors land in ec and are ignored, so a missing backup does not stop the
        // rotation.
        fs::remove(numbered(BACKUPS), ec);
        for (int i = BACKUPS - 1; i >= 1; --i)
            if (fs::exists(numbered(i), ec)) fs::rename(numbered(i), numbered(i + 1), ec);
        fs::rename(path, numbered(1), ec);
        open();
    }
};

RotatingFileHandler::RotatingFileHandler(fs::path path, Level level) : Handler(level), impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
    impl_->open();
}

RotatingFileHandler::~RotatingFileHandler() = default;

void RotatingFileHandler::emit(const Record& record) {
    // The line is formatted before the lock, so only the file work is serialised.
    std::string line = format_record(record);
    std::lock_guard lock(impl_->mutex);
    try {
        // A reopen that failed is only retried: rotating again at every
        // record would push every backup out within three records.
        if (!impl_->out)
            impl_->open();
        else if (impl_->size > 0 && impl_->size + line.size() >= MAX_BYTES)
            impl_->rotate();
        // A short write leaves size unchanged.
        if (std::fwrite(line.data(), 1, line.size(), impl_->out.get()) == line.size()) impl_->size += line.size();
    } catch (...) {
        // A log that cannot be written must never take the launcher down.
    }
}

void StderrHandler::emit(const Record& record) {
    // One static mutex serves every StderrHandler, so lines from two of them never interleave.
    static std::mutex mutex;
    std::string line = format_record(record);
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void log_unhandled(std::string_view description) {
    std::string trace(description);
    std::string frames = stack_trace();
    // Where stack_trace returns nothing, as in the Windows build, the trace is the description
    // alone.
    if (!frames.empty()) trace += "\n" + frames;
    Logger("novrel").log(Level::Critical, "Exception non gérée", trace);
}

namespace {

[[noreturn]] void on_terminate() {
    std::string description = "terminate sans exception";
    // Inside a terminate handler, current_exception yields the exception that led to terminate, if
    // any; rethrowing it is the only way to see its type. The text of typeid name depends on the
    // compiler.
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            description = std::string(typeid(e).name()) + ": " + e.what();
        } catch (...) {
            description = "exception inconnue";
        }
    }
    log_unhandled(description);
    // A terminate handler must not return, so the process aborts once the record is written.
    std::abort();
}

}  // namespace

Logger setup(const fs::path& log_file) {
    Logger logger("novrel");
    {
        std::lock_guard lock(root().mutex);
        // The flag is set before any handler is added, so a concurrent second call returns at
        // once, possibly before the first call has added its handlers.
        if (root().configured) return logger;
        root().configured = true;
    }
    try {
        fs::create_directories(log_file.parent_path());
        // If creating the folder or the file handler throws, only the file log is skipped; stderr
        // output and the hook are still installed.
        add_handler(std::make_shared<RotatingFileHandler>(log_file));
    } catch (...) {
        // No file log; the launcher runs on.
    }
    if (has_stderr()) add_handler(std::make_shared<StderrHandler>());
    // The hook is installed after the handlers, so a terminate from here on gets logged.
    std::set_terminate(on_terminate);
    logger.info("---- %s Launcher v%s — %s %s — %s ----", std::string(config::SERVER_NAME),
                std::string(config::VERSION), os_name(), os_release(), runtime_name());
    return logger;
}

std::string tail(const fs::path& path, int lines) {
    // A count below 1 is treated as 1.
    if (lines < 1) lines = 1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length < 0) return {};
    // Example: a 200,000-byte file is read from offset 134,464. The first line of that chunk may
    // be cut.
    std::streamoff start = std::max<std::streamoff>(0, length - 65536);
    in.seekg(start);
    std::string bytes(static_cast<size_t>(length - start), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return {};
    // gcount trims the buffer if fewer bytes arrived than the length promised.
    bytes.resize(static_cast<size_t>(in.gcount()));
    auto all = split_lines(utf8_replace_invalid(bytes));
    // Example: 100 lines with lines set to 30 keep indices 70 to 99; a file with 10 lines is
    // returned whole.
    size_t from = all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
    return join(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()), "\n");
}

}  // namespace novrel::log
