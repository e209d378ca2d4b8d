#include "net/download.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/fsync.h"

namespace novrel::net {

namespace {

constexpr size_t PIECE = 64 * 1024;     // unit of writing, checking and counting
constexpr size_t HASH_BLOCK = 1 << 20;  // reads of a resumed file's prefix
// Bodies announced no larger than this are written on the receiving thread.
constexpr std::int64_t INLINE_UP_TO = 1 << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const fs::path& path, const char* mode) { return File(open_unbuffered(path, mode)); }

void close_file(File& f, const fs::path& path) {
    if (!f) return;
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0)
        throw fs::filesystem_error("close", path, std::error_code(errno, std::generic_category()));
}

// Looks at every byte of the file in order, and judges the whole at the end.
class Validator {
public:
    virtual ~Validator() = default;
    // May throw CheckFailed before the end, which stops the transfer.
    virtual void update(std::string_view bytes) = 0;
    virtual void finish() = 0;
};

class SizeValidator final : public Validator {
public:
    explicit SizeValidator(std::int64_t expected) : expected_(expected) {}
    void update(std::string_view bytes) override {
        seen_ += static_cast<std::int64_t>(bytes.size());
        if (seen_ > expected_)
            throw CheckFailed(CheckFailed::Kind::TooLarge, "plus de " + std::to_string(expected_) + " octets");
    }
    void finish() override {
        if (seen_ != expected_)
            throw CheckFailed(CheckFailed::Kind::TooShort,
                              std::to_string(seen_) + " octets sur " + std::to_string(expected_));
    }

private:
    std::int64_t expected_;
    std::int64_t seen_ = 0;
};

class DigestValidator final : public Validator {
public:
    DigestValidator(DigestKind kind, std::string expected) : digest_(kind), expected_(std::move(expected)) {}
    void update(std::string_view bytes) override { digest_.update(bytes); }
    void finish() override {
        if (digest_.finish_hex() != expected_) throw CheckFailed(CheckFailed::Kind::Digest, "empreinte incorrecte");
    }

private:
    Digest digest_;
    std::string expected_;
};

using Validators = std::vector<std::unique_ptr<Validator>>;

Validators make_validators(const Download& d) {
    Validators out;
    if (d.size) out.push_back(std::make_unique<SizeValidator>(*d.size));
    if (d.digest) out.push_back(std::make_unique<DigestValidator>(d.digest->kind, d.digest->hex));
    return out;
}

void feed(Validators& validators, std::string_view bytes) {
    for (auto& v : validators) v->update(bytes);
}

// The first `length` bytes of a partial file, so a resumed download's checks
// cover the whole file without reading it twice.
void feed_prefix(const fs::path& path, std::int64_t length, Validators& validators) {
    File f = open_file(path, "rb");
    std::unique_ptr<char[]> buf(new char[HASH_BLOCK]);
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(length, HASH_BLOCK));
        const size_t n = std::fread(buf.get(), 1, want, f.get());
        if (n == 0) throw fs::filesystem_error("read", path, std::error_code(EIO, std::generic_category()));
        feed(validators, std::string_view(buf.get(), n));
        length -= static_cast<std::int64_t>(n);
    }
}

// Writes and checks the pieces of one download. A large body goes through a
// second thread, so that the next piece arrives while the last one goes to
// the disk and the digest; at most QUEUE pieces wait, so memory stays flat.
// A small one is written on the receiving thread: for the thousands of small
// files of a game installation a thread per file costs more than it saves.
class PieceWriter {
public:
    static constexpr size_t QUEUE = 8;

    PieceWriter(std::FILE* out, Validators& validators, fs::path part, bool threaded)
        : out_(out), validators_(validators), part_(std::move(part)) {
        if (threaded) worker_ = std::thread([this] { run(); });
    }
    ~PieceWriter() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    bool threaded() const { return worker_.joinable(); }

    // Throws the worker's error (the disk's, or a check's), which stops the transfer.
    void push(std::string piece) {
        if (!threaded()) return write_now(piece);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < QUEUE || error_; });
        if (error_) std::rethrow_exception(error_);
        queue_.push_back(std::move(piece));
        changed_.notify_all();
    }

    // On the receiving thread only: the bytes are written before it returns,
    // so they need no copy.
    void write_now(std::string_view piece) {
        if (error_) std::rethrow_exception(error_);
        try {
            write(piece);
        } catch (...) {
            error_ = std::current_exception();
            throw;
        }
    }

    // Waits until every pushed piece is written and checked.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || error_; });
        if (error_) std::rethrow_exception(error_);
    }

private:
    void write(std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), out_) != piece.size())
            throw fs::filesystem_error("write", part_, std::error_code(errno, std::generic_category()));
        feed(validators_, piece);
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            std::exception_ptr err;
            try {
                write(piece);
            } catch (...) {
                err = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            if (err && !error_) error_ = err;
            if (error_) queue_.clear();
            changed_.notify_all();
        }
    }

    std::FILE* out_;
    Validators& validators_;
    fs::path part_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool closing_ = false;
    std::exception_ptr error_;
    std::thread worker_;  // last: starts once the rest is ready
};

// Removes the partial file when the download ends without landing it,
// unless its bytes are worth keeping for a later resume.
struct PartGuard {
    const fs::path& part;
    bool remove;
    ~PartGuard() {
        if (!remove) return;
        std::error_code ec;
        fs::remove(part, ec);
    }
};

std::int64_t partial_size(const fs::path& part) {
    std::error_code ec;
    if (!fs::is_regular_file(part, ec)) return 0;
    const auto size = fs::file_size(part, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Lands `part` when its `have` bytes pass every check; otherwise removes it
// (a later request starts over) and answers false.
bool land_complete_partial(const Download& d, const fs::path& part, std::int64_t have) {
    Validators validators = make_validators(d);
    try {
        feed_prefix(part, have, validators);
        for (auto& v : validators) v->finish();
    } catch (const CheckFailed&) {
        std::error_code ec;
        fs::remove(part, ec);
        return false;
    }
    if (d.on_bytes) d.on_bytes(have);
    if (d.land) {
        d.land(part, d.destination);
    } else {
        if (d.flush) flush_file(part);
        fs::rename(part, d.destination);
    }
    return true;
}

}  // namespace

StatusError::StatusError(long status) : HttpError("HTTP " + std::to_string(status)), status_(status) {}

CheckFailed::CheckFailed(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}

void download(Session& session, const Download& d) {
    fs::path part = d.part;
    if (part.empty()) {
        part = d.destination;
        part += ".part";
    }
    if (d.destination.has_parent_path()) fs::create_directories(d.destination.parent_path());

    std::int64_t have = d.resume_below > 0 ? partial_size(part) : 0;
    // Every byte already there (a run killed before landing it): checked
    // from the disk and landed without asking the server again.
    if (have > 0 && have == d.resume_below && d.digest && land_complete_partial(d, part, have)) return;
    const bool resume = have > 0 && have < d.resume_below;
    if (!resume) have = 0;

    Request req;
    req.url = d.url;
    req.timeout = d.timeout;
    if (resume) req.range = Range{static_cast<std::uint64_t>(have), std::nullopt};

    // Destroyed in reverse order: the writer stops, the file closes, then the
    // partial file may go.
    PartGuard guard{part, !d.keep_partial};
    Validators validators = make_validators(d);
    File out;
    std::optional<PieceWriter> writer;
    std::string piece;
    piece.reserve(PIECE);

    auto count = [&](std::int64_t n) {
        if (d.on_bytes && n > 0) d.on_bytes(n);
    };
    auto push_piece = [&] {
        if (piece.empty() || !writer) return;
        const auto n = static_cast<std::int64_t>(piece.size());
        if (writer->threaded()) {
            writer->push(std::move(piece));
            piece = std::string();
            piece.reserve(PIECE);
        } else {
            writer->write_now(piece);
            piece.clear();
        }
        count(n);
    };
    auto finish_writing = [&] {
        push_piece();
        if (writer) writer->finish();
        writer.reset();
    };

    req.on_head = [&](const Response& head) {
        if (d.on_head) d.on_head(head);
        if (resume && head.status == 206) {
            feed_prefix(part, have, validators);
            out = open_file(part, "ab");
            writer.emplace(out.get(), validators, part, !d.size || *d.size - have > INLINE_UP_TO);
            count(have);
        } else if (head.status == 200) {
            out = open_file(part, "wb");
            writer.emplace(out.get(), validators, part, !d.size || *d.size > INLINE_UP_TO);
        } else {
            // A resume the server refuses: the kept bytes are of no use.
            if (resume) {
                std::error_code ec;
                fs::remove(part, ec);
            }
            throw StatusError(head.status);
        }
        return true;
    };
    req.sink = [&](std::string_view chunk) {
        // Whole pieces straight from the transfer's buffer when nothing waits.
        while (piece.empty() && chunk.size() >= PIECE && writer && !writer->threaded()) {
            writer->write_now(chunk.substr(0, PIECE));
            count(static_cast<std::int64_t>(PIECE));
            chunk.remove_prefix(PIECE);
        }
        while (!chunk.empty()) {
            const size_t take = std::min(PIECE - piece.size(), chunk.size());
            piece.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (piece.size() == PIECE) push_piece();
        }
    };

    try {
        const Response res = session.request(req);
        if (!out) throw StatusError(res.status);
        finish_writing();
        for (auto& v : validators) v->finish();
    } catch (const CheckFailed&) {
        guard.remove = true;
        throw;
    } catch (...) {
        // Everything that arrived goes to the partial file, for a resume.
        try {
            finish_writing();
        } catch (const CheckFailed&) {
            guard.remove = true;
            throw;
        }
        throw;
    }

    if (d.flush && !d.land) sync_to_disk(out.get(), part);
    close_file(out, part);
    if (d.land)
        d.land(part, d.destination);
    else
        fs::rename(part, d.destination);
    guard.remove = false;
}

}  // namespace novrel::net
