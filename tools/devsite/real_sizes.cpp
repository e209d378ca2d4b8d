// Vendor files at their real sizes and counts (--real-sizes): every asset
// object, library, the client jar and a Java runtime laid out as the fixtures
// describe them, filled with pseudo-random bytes seeded by their name. They
// are written once under DATA/real-sizes with a catalogue of their digests
// and reused by later starts; the site serves them from the disk.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/digest.h"
#include "common/files.h"
#include "pseudo_random.h"
#include "vendor.h"

namespace devsite::vendor {

using novrel::Json;

namespace {

Json fixture(const char* name) {
    const std::string path = std::string(NOVREL_VENDOR_FIXTURES_DIR) + "/" + name;
    auto bytes = novrel::read_file(path);
    if (!bytes) throw std::runtime_error("missing fixture " + path);
    return Json::parse(*bytes);
}

std::uint64_t seed_of(const std::string& key) {
    std::uint64_t x = 1469598103934665603ULL;
    for (unsigned char c : key) x = (x ^ c) * 1099511628211ULL;
    return x ? x : 1;
}

// Files of DATA/real-sizes/files and their digests, kept in catalogue.json:
// hashing ~2 GB again at every start would cost seconds.
class Generated {
public:
    explicit Generated(fs::path root) : root_(std::move(root)) {
        if (auto bytes = novrel::read_file(root_ / "catalogue.json")) {
            try {
                catalogue_ = Json::parse(*bytes);
            } catch (const Json::exception&) {}
        }
        if (!catalogue_.is_object()) catalogue_ = Json::object();
    }

    // The file `rel` of `size` bytes: {path, sha1}. Made now unless a file
    // of that size is already listed.
    std::pair<fs::path, std::string> get(const std::string& rel, std::int64_t size) {
        const fs::path path = root_ / "files" / rel;
        std::error_code ec;
        if (auto it = catalogue_.find(rel); it != catalogue_.end() && (*it)["size"] == size &&
                                            fs::is_regular_file(path, ec) &&
                                            static_cast<std::int64_t>(fs::file_size(path, ec)) == size)
            return {path, (*it)["sha1"].get<std::string>()};
        const std::string sha1 = write(path, seed_of(rel), size);
        catalogue_[rel] = {{"sha1", sha1}, {"size", size}};
        dirty_ = true;
        return {path, sha1};
    }

    void save() {
        if (dirty_) novrel::write_file_atomic(root_ / "catalogue.json", catalogue_.dump());
        dirty_ = false;
    }

private:
    static std::string write(const fs::path& path, std::uint64_t x, std::int64_t size) {
        fs::create_directories(path.parent_path());
        fs::path part = path;
        part += ".part";
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        novrel::Digest sha1(novrel::DigestKind::Sha1);
        std::vector<char> block(1 << 20);
        for (std::int64_t left = size; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
            pseudo_random_fill(block.data(), n, x);
            out.write(block.data(), static_cast<std::streamsize>(n));
            sha1.update(std::string_view(block.data(), n));
            left -= static_cast<std::int64_t>(n);
        }
        out.close();
        if (!out) throw std::runtime_error("cannot write " + part.string());
        fs::rename(part, path);
        return sha1.finish_hex();
    }

    fs::path root_;
    Json catalogue_;
    bool dirty_ = false;
};

void serve_file(Store& store, Json& d, const std::string& path, const std::pair<fs::path, std::string>& file,
                std::int64_t size) {
    store.paths[path] = Content{nullptr, file.first, "application/octet-stream"};
    d["sha1"] = file.second;
    d["size"] = size;
    d["url"] = store.base + path;
}

}  // namespace

Json add_real_game(Store& store, const fs::path& data_dir, Json& runtime_index, int every) {
    Generated gen(data_dir / "real-sizes");
    Json v = fixture("1.20.1.json");
    // Every N-th of a list; the first is always kept.
    auto kept = [every, n = 0]() mutable { return every <= 1 || n++ % every == 0; };
    if (every > 1) {
        Json libraries = Json::array();
        for (auto& lib : v["libraries"])
            if (!lib.contains("downloads") || kept()) libraries.push_back(std::move(lib));
        v["libraries"] = std::move(libraries);
    }
    for (auto& lib : v["libraries"]) {
        if (!lib.contains("downloads")) continue;
        auto add = [&](Json& d) {
            const std::string rel = "libraries/" + d["path"].get<std::string>();
            const auto size = d["size"].get<std::int64_t>();
            serve_file(store, d, "/" + rel, gen.get(rel, size), size);
        };
        if (lib["downloads"].contains("artifact")) add(lib["downloads"]["artifact"]);
        if (lib["downloads"].contains("classifiers"))
            for (auto& [cls, d] : lib["downloads"]["classifiers"].items()) add(d);
    }
    {
        // Only the client is fetched by an install; the rest keep their size in
        // the metadata but are not generated.
        Json& d = v["downloads"]["client"];
        const auto size = d["size"].get<std::int64_t>();
        const auto file = gen.get("client/1.20.1.jar", size);
        serve_file(store, d, "/v1/objects/" + file.second + "/client.jar", file, size);
    }
    {
        Json& f = v["logging"]["client"]["file"];
        const auto size = f["size"].get<std::int64_t>();
        const auto file = gen.get("logging/" + f["id"].get<std::string>(), size);
        serve_file(store, f, "/v1/objects/" + file.second + "/" + f["id"].get<std::string>(), file, size);
    }
    // Names that share an object in the real index share one here too.
    Json index = fixture("assets-index-5.json");
    if (every > 1) {
        std::map<std::string, bool> chosen;  // by real hash: names sharing an object stay together
        Json objects = Json::object();
        for (auto& [name, obj] : index["objects"].items()) {
            auto [it, fresh] = chosen.emplace(obj["hash"].get<std::string>(), false);
            if (fresh) it->second = kept();
            if (it->second) objects[name] = obj;
        }
        index["objects"] = std::move(objects);
    }
    std::map<std::string, std::string> renamed;
    std::int64_t total = 0;
    for (auto& [name, obj] : index["objects"].items()) {
        const std::string real = obj["hash"].get<std::string>();
        const auto size = obj["size"].get<std::int64_t>();
        auto it = renamed.find(real);
        if (it == renamed.end()) {
            const auto file = gen.get("assets/" + real, size);
            const std::string& h = file.second;
            store.paths["/assets/" + h.substr(0, 2) + "/" + h] =
                Content{nullptr, file.first, "application/octet-stream"};
            it = renamed.emplace(real, h).first;
        }
        obj["hash"] = it->second;
        total += size;
    }
    std::string index_bytes = index.dump();
    Json& ai = v["assetIndex"];
    // Named before the move: arguments are evaluated in no set order.
    const std::string index_path = "/v1/packages/" + novrel::sha1_hex(index_bytes) + "/5.json";
    Json ref = store.put(index_path, std::move(index_bytes));
    for (const auto& [k, val] : ref.items()) ai[k] = val;
    ai["totalSize"] = total;

    // The runtime: the layout of a real vendor runtime (files, folders, links,
    // execute bits, sizes), offered raw only: random bytes do not pack.
    Json manifest = fixture("java-runtime-delta-linux-21.0.3.json");
    if (every > 1) {
        Json files = Json::object();
        for (auto& [rel, entry] : manifest["files"].items())
            if (entry["type"] != "file" || kept()) files[rel] = entry;
        manifest["files"] = std::move(files);
    }
    for (auto& [rel, entry] : manifest["files"].items()) {
        if (entry["type"] != "file") continue;
        Json& raw = entry["downloads"]["raw"];
        const auto size = raw["size"].get<std::int64_t>();
        const std::string key = "runtime/" + rel;
        serve_file(store, raw, "/runtime/raw/" + rel, gen.get(key, size), size);
        entry["downloads"].erase("lzma");
    }
    gen.save();
    const std::string manifest_bytes = manifest.dump();
    Json mref = store.put("/v1/packages/" + novrel::sha1_hex(manifest_bytes) + "/manifest.json", manifest_bytes,
                          "application/json");
    runtime_index = Json::array({{{"availability", {{"group", 1}, {"progress", 100}}},
                                  {"manifest", mref},
                                  {"version", {{"name", "21.0.3"}, {"released", "2024-04-16T00:00:00+00:00"}}}}});
    return v;
}

}  // namespace devsite::vendor
