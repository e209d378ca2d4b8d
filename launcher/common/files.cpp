/*
 * Whole-file reads and crash-safe file replacement, built on the per-system primitives of fsync.h.
 * write_file_atomic writes a temporary sibling through write_and_sync, moves it over the target
 * with rename_into_place, and removes the temporary on any failure. Temporary names carry the
 * writer's process id and a counter. remove_stale_temporaries parses those names to delete only
 * the leftovers of other processes.
 */
#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/fsync.h"
#include "common/path_text.h"

namespace novrel {

std::optional<std::string> read_file(const fs::path& path) {
    // libstdc++ throws on a read error (a folder in the file's place), and a
    // caller asking for a file's bytes only wants them or nothing.
    try {
        std::ifstream in(path, std::ios::binary);
        // A missing or unopenable file gives nothing.
        if (!in) return std::nullopt;
        std::error_code ec;
        // Where a folder opens as a stream, it is refused here.
        if (fs::is_directory(path, ec)) return std::nullopt;
        std::string data;
        auto size = fs::file_size(path, ec);
        // The size only preallocates; when the size query fails, the stream is still read to its
        // end.
        if (!ec) data.reserve(static_cast<size_t>(size));
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// "<name>.<pid>.<n>.tmp": the writer's process and its count.
std::optional<long> temporary_owner(const std::string& name) {
    constexpr std::string_view SUFFIX = ".tmp";
    // Example: "a.json.123.4.tmp" strips to "a.json.123.4", with count "4" and process id "123". A
    // bare ".tmp" is not a temporary.
    if (name.size() <= SUFFIX.size() || name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - SUFFIX.size());
    const size_t count_dot = stem.rfind('.');
    // A dot at position 0 leaves no room for a process-id field before it.
    if (count_dot == std::string::npos || count_dot == 0) return std::nullopt;
    const size_t pid_dot = stem.rfind('.', count_dot - 1);
    if (pid_dot == std::string::npos || pid_dot == 0) return std::nullopt;
    const std::string pid = stem.substr(pid_dot + 1, count_dot - pid_dot - 1);
    const std::string count = stem.substr(count_dot + 1);
    auto digits = [](const std::string& s) {
        // Both fields must be non-empty and made of decimal digits only.
        return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pid) || !digits(count)) return std::nullopt;
    return std::stol(pid);
}

fs::path unique_tmp(const fs::path& target) {
    // Shared across threads: the atomic increment gives each call in this process a distinct name
    // for the same target.
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += "." + std::to_string(current_pid()) + "." + std::to_string(counter++) + ".tmp";
    return tmp;
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes, const std::optional<fs::path>& tmp,
                       FileAccess access) {
    const fs::path tmp_path = tmp ? *tmp : unique_tmp(target);
    try {
        write_and_sync(tmp_path, bytes, access);
        std::error_code ec;
        rename_into_place(tmp_path, target, ec);
        // A failed rename is thrown as a filesystem_error naming both paths, so it reaches the
        // cleanup below.
        if (ec) throw fs::filesystem_error("rename", tmp_path, target, ec);
    } catch (...) {
        std::error_code ignored;
        // Any exception removes the temporary before being rethrown; a folder of that name is left
        // alone.
        if (!fs::is_directory(tmp_path, ignored)) fs::remove(tmp_path, ignored);
        throw;
    }
}

int remove_stale_temporaries(const fs::path& folder, bool recursive) {
    int removed = 0;
    auto look = [&](const fs::directory_entry& entry) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) return;
        const auto owner = temporary_owner(path_text(entry.path().filename()));
        // Files of this process are skipped because one of its writers may be between writing and
        // renaming.
        if (owner && *owner != current_pid() && fs::remove(entry.path(), ec)) ++removed;
    };
    std::error_code ec;
    if (recursive) {
        // Iteration stops at the first error, while folders that deny access are skipped instead
        // of ending it.
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            look(*it);
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) look(*it);
    }
    return removed;
}

}  // namespace novrel
