/*
 * Keeps one SHA-1 per absolute file path, stored with the file's size and modification time, in a
 * vector that keeps insertion order plus a hash map from each key to its position in that vector.
 * sha1() answers the stored digest while size and time still match; otherwise it reads the file
 * and stores the new digest, and remember() stores one without reading. Changes made after loading
 * set dirty_. save() then drops the entries whose download flush failed and writes the whole map
 * as one JSON line, atomically and under a process-wide lock.
 */
#include "updater/hash_cache.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/digest.h"
#include "common/files.h"
#include "common/json.h"
#include "common/path_text.h"
#include "common/text.h"
#include "log/log.h"
#include "updater/durability.h"
#include "updater/file_stat.h"
#include "updater/manifest.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

// 1 << 20 = 1,048,576 bytes per fread.
constexpr size_t CHUNK = 1 << 20;

// Two caches may be alive at once (a mod listing during a Play); their saves
// must never interleave in the file.
std::mutex& save_lock() {
    static std::mutex m;
    return m;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::unique_ptr<std::FILE, FileCloser> open_read(const fs::path& path) {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    // errno from the failed open becomes the error code, so a missing file is reported as ENOENT
    // rather than a generic failure.
    if (!f) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    // Blocks are already large: no second buffer.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return std::unique_ptr<std::FILE, FileCloser>(f);
}

// ensure_ascii form: non-ASCII as \u escapes (surrogate pairs above U+FFFF).
std::string quoted(const std::string& s) { return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace

std::string sha1_of_file(const fs::path& path, const HashCache::OnBytes& on_bytes) {
    auto f = open_read(path);
    Digest digest(DigestKind::Sha1);
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    // A short read ends the loop, and ferror tells a read failure from end of file. Example: 2.5
    // MiB reads as 1, 1 and 0.5 MiB, giving three on_bytes calls; exactly 1 MiB reads 1 MiB and
    // then 0 bytes, and the empty read makes no call.
    for (;;) {
        size_t n = std::fread(buf.get(), 1, CHUNK, f.get());
        if (n > 0) {
            digest.update(std::string_view(buf.get(), n));
            if (on_bytes) on_bytes(static_cast<std::int64_t>(n));
        }
        if (n < CHUNK) {
            if (std::ferror(f.get()))
                throw fs::filesystem_error("read", path, std::error_code(EIO, std::generic_category()));
            break;
        }
    }
    return digest.finish_hex();
}

std::string HashCache::key_of(const fs::path& path) {
    // Relative and absolute spellings of one file become one key, with native separators.
    fs::path abs = absolute_path(path);
    return path_text(abs.make_preferred());
}

HashCache::HashCache(fs::path file) : file_(std::move(file)) {
    auto bytes = read_file(file_);
    // A missing or non-UTF-8 file gives an empty cache that is not dirty, so nothing is rewritten
    // until something changes.
    if (!bytes || !is_valid_utf8(*bytes)) return;
    Json root = parse_json_limited(*bytes, false);
    if (!root.is_object()) return;
    for (auto& [key, value] : root.items()) {
        // Entries of another shape are left out rather than trusted.
        if (!value.is_object()) continue;
        auto size = value.find("size");
        auto mtime = value.find("mtime");
        auto sha = value.find("sha1");
        if (size == value.end() || !size->is_number_integer() || mtime == value.end() || !mtime->is_number_integer() ||
            sha == value.end() || !sha->is_string())
            continue;
        put(key, Entry{size->get<std::int64_t>(), mtime->get<std::int64_t>(), sha->get<std::string>()});
    }
}

void HashCache::put(std::string key, Entry entry) {
    auto it = index_.find(key);
    // An existing key keeps its place; only new keys go to the end, so a rewrite moves nothing
    // else.
    if (it != index_.end()) {
        order_[it->second].second = std::move(entry);
        return;
    }
    index_.emplace(key, order_.size());
    order_.emplace_back(std::move(key), std::move(entry));
}

const HashCache::Entry* HashCache::find(const fs::path& path) const {
    auto it = index_.find(key_of(path));
    return it == index_.end() ? nullptr : &order_[it->second].second;
}

std::string HashCache::sha1(const fs::path& path, const OnBytes& on_bytes) {
    FileStat st = stat_file(path);
    if (!st.exists)
        throw fs::filesystem_error("stat", path, std::make_error_code(std::errc::no_such_file_or_directory));
    std::string key = key_of(path);
    auto it = index_.find(key);
    if (it != index_.end()) {
        const Entry& e = order_[it->second].second;
        // On a hit, on_bytes still gets the whole size, so progress adds up as if the file had
        // been read.
        if (e.size == st.size && e.mtime == st.mtime) {
            if (on_bytes) on_bytes(st.size);
            return e.sha1;
        }
    }
    // A failed read throws before put, so nothing is stored for that file.
    std::string digest = sha1_of_file(path, on_bytes);
    put(std::move(key), Entry{st.size, st.mtime, digest});
    dirty_ = true;
    return digest;
}

void HashCache::remember(const fs::path& path, std::string sha1) {
    FileStat st = stat_file(path);
    // A file that is gone is not recorded, and the dirty flag is left as it was.
    if (!st.exists) return;
    put(key_of(path), Entry{st.size, st.mtime, std::move(sha1)});
    dirty_ = true;
}

void HashCache::forget(const fs::path& path) { erase(key_of(path)); }

void HashCache::erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    size_t pos = it->second;
    index_.erase(it);
    // Removing from the vector shifts every later entry down by one, so each index above pos is
    // decremented. Example: a, b, c at 0, 1, 2; erasing b moves c from 2 to 1.
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (auto& [k, i] : index_)
        if (i > pos) --i;
    dirty_ = true;
}

void HashCache::clear() {
    order_.clear();
    index_.clear();
    dirty_ = true;
}

std::string HashCache::text() const {
    std::string out = "{";
    bool first = true;
    // Hand-built so that the output is one line with ", " and ": " separators, in insertion order;
    // keys and digests go through quoted() for escaping.
    for (const auto& [key, e] : order_) {
        if (!first) out += ", ";
        first = false;
        out += quoted(key);
        out += ": {\"size\": " + std::to_string(e.size) + ", \"mtime\": " + std::to_string(e.mtime) +
               ", \"sha1\": " + quoted(e.sha1) + "}";
    }
    out += "}";
    return out;
}

void HashCache::save() {
    if (!dirty_) return;
    // A file landed by a download is vouched for only once its bytes are on
    // the disk; one whose flush failed is read again next time.
    std::vector<std::string> keys;
    keys.reserve(order_.size());
    for (const auto& [key, e] : order_) keys.push_back(key);
    // The keys whose flush failed are erased before the text is built, so they are not written and
    // their files are hashed again next time.
    for (const auto& key : wait_until_durable(keys)) erase(key);
    std::string body = text();
    // The text is built outside the lock; only the directory creation and the write are
    // serialised.
    std::lock_guard lock(save_lock());
    try {
        if (file_.has_parent_path()) fs::create_directories(file_.parent_path());
        write_file_atomic(file_, body);
        // Cleared only after a successful write, so a failed save is tried again by the next
        // save().
        dirty_ = false;
    } catch (const std::exception& e) {
        logger.warning("Cache des SHA non sauvegardé : %s", e.what());
    }
}

}  // namespace novrel::updater
