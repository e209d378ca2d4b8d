// The game vendor's mirror: metadata with the structure of the real files in
// the fixtures, small synthetic files behind it, and this machine's JDK as
// the vendor's Java runtime.
#include "vendor.h"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "common/digest.h"
#include "common/files.h"

namespace devsite {

namespace vendor {

using novrel::Json;

// sha1, size and url are computed before the bytes are moved into the map, and a second put at the
// same path replaces the first. The entry's file stays empty, so serving and export use the bytes
// in memory.
Json Store::put(const std::string& path, std::string bytes, std::string type) {
    Json ref = {{"sha1", novrel::sha1_hex(bytes)}, {"size", bytes.size()}, {"url", base + path}};
    paths[path] = Content{std::make_shared<const std::string>(std::move(bytes)), {}, std::move(type)};
    return ref;
}

namespace {

// Reads from the fixtures folder fixed at build time. A missing file throws with its path and
// malformed JSON makes parse throw, and either one leaves make_store.
Json fixture(const char* name) {
    const std::string path = std::string(NOVREL_VENDOR_FIXTURES_DIR) + "/" + name;
    auto bytes = novrel::read_file(path);
    if (!bytes) throw std::runtime_error("missing fixture " + path);
    return Json::parse(*bytes);
}

// A real, small zip (so jars open as archives) with fixed entries.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // The target is an empty growable buffer. zip_source_keep adds a reference so the buffer
    // survives zip_close, which lets the finished archive be read back below before
    // zip_source_free releases it.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!src) throw std::runtime_error("zip source");
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("zip open");
    for (const auto& [name, content] : entries) {
        // The source points at the entry strings without copying them; libzip reads them at
        // zip_close, while entries is still alive.
        zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
        if (zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip close");
    std::string out;
    if (zip_source_open(src) == 0) {
        zip_source_seek(src, 0, SEEK_END);
        out.resize(static_cast<size_t>(zip_source_tell(src)));
        zip_source_seek(src, 0, SEEK_SET);
        zip_source_read(src, out.data(), out.size());
        zip_source_close(src);
    }
    zip_source_free(src);
    return out;
}

std::string jar_for(const std::string& name) {
    // "org.lwjgl:lwjgl:3.3.1:natives-linux" is native: its text after the first colon, with colons
    // and dots made underscores, gives "liblwjgl_3_3_1_natives-linux.so". The entry text holds the
    // full name, so different names give different SHA-1s.
    const bool native = name.find(":natives-") != std::string::npos;
    std::vector<std::pair<std::string, std::string>> entries = {
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nCreated-By: novrel-devsite\r\n\r\n"}};
    std::string leaf = name.substr(name.find(':') + 1);
    for (char& c : leaf)
        if (c == ':' || c == '.') c = '_';
    if (native)
        entries.emplace_back("lib" + leaf + ".so", "synthetic native " + name + "\n");
    else
        entries.emplace_back("novrel/synthetic/" + leaf + ".txt", "synthetic library " + name + "\n");
    return make_zip(entries);
}

// Small content standing for an asset object; names that share a hash in
// the real index share the synthetic object too.
std::string asset_for(const std::string& real_hash) {
    // The first two hex digits of the real hash set the filler length. For example "3f…" gives 63
    // copies of 'l' (63 % 26 = 11), so sizes vary, and the result depends on the hash alone.
    std::string s = "synthetic asset " + real_hash + "\n";
    const size_t extra = static_cast<size_t>(std::stoul(real_hash.substr(0, 2), nullptr, 16));
    s.append(extra, static_cast<char>('a' + extra % 26));
    return s;
}

// Only sha1, size and url are overwritten, so the fixture's other keys, such as path or id, stay.
void rewrite_download(Json& d, Store& store, const std::string& path, std::string bytes) {
    Json ref = store.put(path, std::move(bytes));
    for (const auto& [k, v] : ref.items()) d[k] = v;
}

// The 1.20.1 version: every library, the client jar, the logging file, the
// asset index and all its objects, with urls, sizes and SHA-1s of ours.
Json add_game(Store& store) {
    Json v = fixture("1.20.1.json");
    for (auto& lib : v["libraries"]) {
        const std::string name = lib["name"].get<std::string>();
        if (lib.contains("downloads") && lib["downloads"].contains("artifact")) {
            Json& a = lib["downloads"]["artifact"];
            rewrite_download(a, store, "/libraries/" + a["path"].get<std::string>(), jar_for(name));
        }
        if (lib.contains("downloads") && lib["downloads"].contains("classifiers")) {
            // Classifier jars are built from the name plus ":" and the classifier key, so each one
            // has distinct bytes.
            for (auto& [cls, d] : lib["downloads"]["classifiers"].items())
                rewrite_download(d, store, "/libraries/" + d["path"].get<std::string>(), jar_for(name + ":" + cls));
        }
    }
    for (auto& [kind, d] : v["downloads"].items()) {
        std::string bytes = kind == "client"
                                ? make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                            {"net/minecraft/client/main/Main.txt", "synthetic client 1.20.1\n"}})
                                : "synthetic " + kind + " of 1.20.1\n";
        // client and server become jars. Any other kind, e.g. "client_mappings", becomes
        // "client_mappings.txt" under a path that holds its SHA-1.
        std::string file = kind == "client" ? "client.jar" : kind == "server" ? "server.jar" : kind + ".txt";
        std::string sha = novrel::sha1_hex(bytes);
        rewrite_download(d, store, "/v1/objects/" + sha + "/" + file, bytes);
    }
    {
        Json& f = v["logging"]["client"]["file"];
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\">\n"
            "  <Appenders><Console name=\"SysOut\" target=\"SYSTEM_OUT\"><PatternLayout "
            "pattern=\"%m%n\"/></Console></Appenders>\n"
            "  <Loggers><Root level=\"info\"><AppenderRef ref=\"SysOut\"/></Root></Loggers>\n</Configuration>\n";
        rewrite_download(f, store, "/v1/objects/" + novrel::sha1_hex(xml) + "/" + f["id"].get<std::string>(), xml);
    }
    Json index = fixture("assets-index-5.json");
    for (auto& [name, obj] : index["objects"].items()) {
        std::string bytes = asset_for(obj["hash"].get<std::string>());
        std::string h = novrel::sha1_hex(bytes);
        obj["hash"] = h;
        obj["size"] = bytes.size();
        // Names with the same real hash produce the same bytes and the same new hash. Only the
        // first is stored, and later names point at that same path.
        if (!store.paths.count("/assets/" + h.substr(0, 2) + "/" + h))
            store.put("/assets/" + h.substr(0, 2) + "/" + h, std::move(bytes));
    }
    std::int64_t total = 0;
    // totalSize adds every name's size, so an object shared by several names counts once per name.
    for (const auto& [name, obj] : index["objects"].items()) total += obj["size"].get<std::int64_t>();
    std::string index_bytes = index.dump();
    Json& ai = v["assetIndex"];
    // The index is dumped after its hashes and sizes were rewritten, so the served bytes match the
    // SHA-1 in its path and reference.
    rewrite_download(ai, store, "/v1/packages/" + novrel::sha1_hex(index_bytes) + "/5.json", index_bytes);
    ai["totalSize"] = total;
    return v;
}

}  // namespace

}  // namespace vendor

namespace {

std::shared_ptr<vendor::Store> make_store(const Options& options, const std::string& base) {
    auto store = std::make_shared<vendor::Store>();
    // base must be set before any put, since every reference url is built from it.
    store->base = base;

    novrel::Json real_runtime;
    novrel::Json version = options.real_sizes
                               ? vendor::add_real_game(*store, options.data_dir, real_runtime, options.real_sizes_every)
                               : vendor::add_game(*store);
    std::string version_bytes = version.dump();
    novrel::Json vref = store->put("/v1/packages/" + novrel::sha1_hex(version_bytes) + "/1.20.1.json", version_bytes,
                                   "application/json");
    novrel::Json manifest = vendor::fixture("version_manifest_v2.json");
    novrel::Json kept = novrel::Json::array();
    // Entries are copied and only 1.20.1 is kept; it points at our version file by url and SHA-1.
    for (auto entry : manifest["versions"]) {
        if (entry["id"] != "1.20.1") continue;
        entry["url"] = vref["url"];
        entry["sha1"] = vref["sha1"];
        kept.push_back(entry);
    }
    manifest["versions"] = kept;
    manifest["latest"] = {{"release", "1.20.1"}, {"snapshot", "1.20.1"}};
    store->put("/mc/game/version_manifest_v2.json", manifest.dump(), "application/json");

    // The runtime index keeps the real structure; only gamma is offered, for
    // linux and, when asked, windows-x64.
    novrel::Json index = vendor::fixture("java-runtime-all.json");
    // Every component list on every platform is emptied but its key is kept, so only the gamma
    // entries set next are offered.
    for (auto& [platform, components] : index.items())
        for (auto& [component, list] : components.items()) list = novrel::Json::array();
    index["linux"]["java-runtime-gamma"] =
        options.real_sizes ? real_runtime : vendor::add_jdk_runtime(*store, options.data_dir);
    if (!options.windows_runtime.empty())
        index["windows-x64"]["java-runtime-gamma"] =
            vendor::add_runtime(*store, options.data_dir, options.windows_runtime, "windows-x64");
    store->put("/v1/products/java-runtime/all.json", index.dump(), "application/json");
    return store;
}

}  // namespace

bool export_vendor(const Options& options, const std::string& base, const fs::path& dir) {
    try {
        const auto store = make_store(options, base);
        std::error_code ec;
        // The folder is cleared first, with errors ignored. Store paths start with "/", which is
        // dropped so the path joins below dir.
        fs::remove_all(dir, ec);
        for (const auto& [path, content] : store->paths) {
            const fs::path dest = dir / path.substr(1);
            fs::create_directories(dest.parent_path());
            // Bytes held in memory are written out. Disk-backed content, such as runtime files, is
            // linked by absolute path, so those originals must stay in place.
            if (content.bytes)
                novrel::write_file_atomic(dest, *content.bytes);
            else
                fs::create_symlink(fs::absolute(content.file), dest);
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot export the vendor's files to %s: %s\n", dir.c_str(), e.what());
        return false;
    }
}

void mount_vendor(Site& site) {
    // The urls are built from site.origin, so this must run once the origin is known.
    auto store = make_store(site.options, site.origin + "/vendor");

    site.server.Get("/vendor/(.*)", [store](const httplib::Request& req, httplib::Response& res) {
        auto it = store->paths.find("/" + req.matches[1].str());
        if (it == store->paths.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        const vendor::Content& c = it->second;
        if (c.bytes) {
            res.set_content(*c.bytes, c.type);
            return;
        }
        std::error_code ec;
        const auto size = fs::file_size(c.file, ec);
        auto in = std::make_shared<std::ifstream>(c.file, std::ios::binary);
        // A file that is gone or cannot be opened answers 500 with no body.
        if (ec || !*in) {
            res.status = 500;
            return;
        }
        // Each call seeks to its offset and reads at most 256 KiB (1 << 18). The lambda keeps the
        // shared stream alive, and an empty read returns false, which stops the body.
        res.set_content_provider(static_cast<size_t>(size), c.type,
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buf(std::min<size_t>(length, 1 << 18));
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                     auto n = static_cast<size_t>(in->gcount());
                                     if (n == 0) return false;
                                     return sink.write(buf.data(), n);
                                 });
    });
}

}  // namespace devsite
