// java-runtime-gamma for "linux", built from this machine's JDK, or for any
// platform from a folder laid out as a runtime: every file listed with its
// SHA-1 and served in place, links and execute bits kept, some small files
// also offered LZMA-compressed.
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/digest.h"
#include "common/files.h"
#include "vendor.h"

namespace devsite::vendor {

using novrel::Json;

namespace {

fs::path find_jdk() {
    if (const char* v = std::getenv("NOVREL_DEVSITE_JDK"); v && *v) return v;
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string dir; std::getline(ss, dir, ':');) {
        std::error_code ec;
        fs::path java = fs::path(dir) / "java";
        if (!fs::exists(java, ec)) continue;
        fs::path real = fs::canonical(java, ec);  // /usr/lib/jvm/<jdk>/bin/java
        if (!ec) return real.parent_path().parent_path();
    }
    return {};
}

// SHA-1s of the JDK's files, kept in the data folder keyed by path, size and
// modification time: hashing ~300 MB at every start would be slow.
class Sha1Cache {
public:
    explicit Sha1Cache(fs::path file) : file_(std::move(file)) {
        if (auto bytes = novrel::read_file(file_)) {
            try {
                cache_ = Json::parse(*bytes);
            } catch (const Json::exception&) {}
        }
        if (!cache_.is_object()) cache_ = Json::object();
    }
    std::string get(const fs::path& p) {
        std::error_code ec;
        auto size = fs::file_size(p, ec);
        auto mtime = fs::last_write_time(p, ec).time_since_epoch().count();
        std::string key = p.string() + "|" + std::to_string(size) + "|" + std::to_string(mtime);
        if (auto it = cache_.find(key); it != cache_.end()) return it->get<std::string>();
        std::string sha = novrel::file_digest_hex(novrel::DigestKind::Sha1, p).value_or("");
        cache_[key] = sha;
        dirty_ = true;
        return sha;
    }
    void save() {
        if (dirty_) novrel::write_file_atomic(file_, cache_.dump());
    }

private:
    fs::path file_;
    Json cache_;
    bool dirty_ = false;
};

std::string lzma_alone(const std::string& data) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    // The files are at most 256 KiB: a larger window only costs memory to clear.
    opt.dict_size = 256 * 1024;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma encoder");
    std::string out(data.size() + data.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
    return out;
}

std::string java_version(const fs::path& home) {
    auto bytes = novrel::read_file(home / "release");
    if (!bytes) return "17";
    auto at = bytes->find("JAVA_VERSION=\"");
    if (at == std::string::npos) return "17";
    at += 14;
    return bytes->substr(at, bytes->find('"', at) - at);
}

// What is derived from the JDK alone (digests, packed copies) is shared by
// every site of this user: tests start one with a fresh data folder each, and
// packing again each time cost over a second per start. Falls back to the
// data folder when the shared one is not ours alone.
fs::path jdk_cache_dir(const fs::path& data_dir) {
    const fs::path shared = fs::temp_directory_path() / ("novrel-devsite-jdk-" + std::to_string(::getuid()));
    ::mkdir(shared.c_str(), 0700);
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
        return shared;
    return data_dir;
}

}  // namespace

Json add_jdk_runtime(Store& store, const fs::path& data_dir) {
    const fs::path home = find_jdk();
    if (home.empty() || !fs::is_directory(home)) return Json::array();
    return add_runtime(store, data_dir, home, "linux");
}

Json add_runtime(Store& store, const fs::path& data_dir, const fs::path& home, const std::string& platform) {
    const fs::path cache_dir = jdk_cache_dir(data_dir);
    Sha1Cache cache(cache_dir / "vendor-jdk-sha1.json");
    const fs::path lzma_dir = cache_dir / "vendor-lzma";
    fs::create_directories(lzma_dir);

    Json files = Json::object();
    auto add_file = [&](const std::string& rel, const fs::path& real) {
        const std::string sha = cache.get(real);
        const auto size = fs::file_size(real);
        const bool exec = (fs::status(real).permissions() & fs::perms::owner_exec) != fs::perms::none;
        const std::string raw_path = "/runtime/" + platform + "/raw/" + rel;
        store.paths[raw_path] = Content{nullptr, real, "application/octet-stream"};
        Json downloads = {{"raw", {{"sha1", sha}, {"size", size}, {"url", store.base + raw_path}}}};
        // Small files under bin/ and lib/ also come packed, so both forms are exercised.
        if (size <= 256 * 1024 && (rel.rfind("bin/", 0) == 0 || rel.rfind("lib/", 0) == 0)) {
            const fs::path packed = lzma_dir / (sha + ".lzma");
            if (!fs::exists(packed)) novrel::write_file_atomic(packed, lzma_alone(*novrel::read_file(real)));
            const std::string packed_path = "/runtime/" + platform + "/lzma/" + rel;
            store.paths[packed_path] = Content{nullptr, packed, "application/x-lzma"};
            downloads["lzma"] = {
                {"sha1", cache.get(packed)}, {"size", fs::file_size(packed)}, {"url", store.base + packed_path}};
        }
        files[rel] = {{"type", "file"}, {"executable", exec}, {"downloads", downloads}};
    };

    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const std::string rel = p.lexically_relative(home).generic_string();
        if (it->is_symlink()) {
            const fs::path target = fs::read_symlink(p);
            const fs::path resolved = (fs::path(rel).parent_path() / target).lexically_normal();
            if (target.is_relative() && !resolved.empty() && *resolved.begin() != "..") {
                files[rel] = {{"type", "link"}, {"target", target.generic_string()}};
                continue;
            }
            // Debian links configuration into /etc; the runtime must stand on
            // its own, so those become plain files. Missing targets and linked
            // folders (documentation) are left out.
            std::error_code ec;
            const fs::path real = fs::canonical(p, ec);
            if (!ec && fs::is_regular_file(real)) add_file(rel, real);
            continue;
        }
        if (it->is_directory())
            files[rel] = {{"type", "directory"}};
        else if (it->is_regular_file())
            add_file(rel, p);
    }
    cache.save();

    std::string manifest = Json{{"files", files}}.dump();
    Json ref = store.put("/v1/packages/" + novrel::sha1_hex(manifest) + "/manifest.json", manifest, "application/json");
    return Json::array({{{"availability", {{"group", 1}, {"progress", 100}}},
                         {"manifest", ref},
                         {"version", {{"name", java_version(home)}, {"released", "2025-01-01T00:00:00+00:00"}}}}});
}

}  // namespace devsite::vendor
