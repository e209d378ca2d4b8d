// Persistent SHA-1 cache: a file whose size and whole-second modification
// time match its entry is not read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace novrel::updater {

namespace fs = std::filesystem;

class HashCache {
public:
    struct Entry {
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        std::string sha1;
    };
    using OnBytes = std::function<void(std::int64_t)>;

    // Loads `file`; anything unreadable or not a JSON object gives an empty map.
    explicit HashCache(fs::path file);

    // Lower-case hex SHA-1 of `path`. File-system errors go to the caller and
    // store nothing.
    std::string sha1(const fs::path& path, const OnBytes& on_bytes = {});
    // Stores `sha1` for `path` as it stands now, without reading it: for a
    // file whose digest was just checked while it downloaded.
    void remember(const fs::path& path, std::string sha1);
    void forget(const fs::path& path);
    void clear();
    // Writes the map when it changed; a failed write is logged and keeps the
    // dirty flag. Saves of every HashCache of the process are serialised, and
    // wait for the flush of downloaded files they hold (durability.h).
    void save();

    bool dirty() const { return dirty_; }
    const fs::path& file() const { return file_; }
    size_t size() const { return order_.size(); }
    const Entry* find(const fs::path& path) const;

    // The exact file text of the current map.
    std::string text() const;

    static std::string key_of(const fs::path& path);

private:
    void put(std::string key, Entry entry);
    void erase(const std::string& key);

    fs::path file_;
    // Insertion order is kept so that rewrites change only what changed.
    std::vector<std::pair<std::string, Entry>> order_;
    std::unordered_map<std::string, size_t> index_;
    bool dirty_ = false;
};

// Hex SHA-1 of a whole file read in 1 MiB blocks; `on_bytes` gets each block's length.
std::string sha1_of_file(const fs::path& path, const HashCache::OnBytes& on_bytes = {});

}  // namespace novrel::updater
