// Launcher releases for the self-update: generated programs and archives
// served under /launcher/files/, and the answer of /api/launcher/version
// (website.cpp reads launcher_version.json, which the admin route writes).
//   POST /_admin/launcher_file     {"name": "novrel.exe", "kind": "exe", "size": N}
//                                  {"name": "maj.zip", "kind": "zip", "members":
//                                   [{"name": "bin/NOVREL.EXE", "kind": "exe", "size": N}, ...]}
//                                  kind "text": bytes that are no program.
//                                  Answers {"url", "sha256", "size", "members": {name: sha256}}.
//   POST /_admin/launcher_version  {"os": "windows", "answer": {...}}: the
//                                  version route's answer for that system.
// GET /launcher/files/NAME?chunked=1 sends the file without Content-Length.
#include <zip.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "common/files.h"
#include "faults.h"
#include "site.h"

namespace devsite {

namespace {

using nlohmann::json;

// Deterministic filler: the same request always gives the same bytes.
void fill(std::string& out, size_t size, const std::string& kind, std::uint32_t seed) {
    out.clear();
    out.reserve(size);
    if (kind == "exe") out = "MZ";
    std::uint32_t x = seed | 1;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out.push_back(kind == "text" ? static_cast<char>('a' + (x >> 24) % 26) : static_cast<char>(x >> 24));
    }
    out.resize(size);
}

bool safe_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name != "." && name != "..";
}

fs::path files_dir(const Site& site) { return site.options.data_dir / "launcher_files"; }

// Writes a generated program or text of `size` bytes, 1 MiB at a time so a
// 200 MB release costs the site no memory; returns its SHA-256.
std::string write_plain(const fs::path& file, const std::string& kind, size_t size, std::uint32_t seed) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    novrel::Digest digest(novrel::DigestKind::Sha256);
    std::string block;
    size_t done = 0;
    while (done < size) {
        size_t n = std::min<size_t>(size - done, 1u << 20);
        fill(block, n, done == 0 ? kind : (kind == "exe" ? "bin" : kind), seed + static_cast<std::uint32_t>(done));
        out.write(block.data(), static_cast<std::streamsize>(n));
        digest.update(block);
        done += n;
    }
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return digest.finish_hex();
}

json write_zip(const fs::path& file, const json& members) {
    std::error_code ec;
    fs::remove(file, ec);
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    json digests = json::object();
    std::vector<std::string> keep;  // libzip reads the buffers at close
    keep.reserve(members.size());
    std::uint32_t seed = 7;
    for (const auto& m : members) {
        std::string name = m.at("name").get<std::string>();
        std::string kind = m.value("kind", "text");
        keep.emplace_back();
        fill(keep.back(), m.value("size", size_t{16}), kind, seed++);
        digests[name] = novrel::sha256_hex(keep.back());
        zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
        zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            zip_discard(za);
            throw std::runtime_error("zip_file_add " + name);
        }
        // Stored, so the archive's size is the members' sizes and tests can aim at it.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        throw std::runtime_error("zip_close");
    }
    return digests;
}

json make_file(const Site& site, const json& spec) {
    std::string name = spec.at("name").get<std::string>();
    if (!safe_name(name)) throw std::invalid_argument("name");
    fs::create_directories(files_dir(site));
    fs::path file = files_dir(site) / name;
    std::string kind = spec.value("kind", "exe");
    json out{{"url", site.origin + "/launcher/files/" + name}, {"members", json::object()}};
    if (kind == "zip") {
        out["members"] = write_zip(file, spec.at("members"));
        out["sha256"] = novrel::file_digest_hex(novrel::DigestKind::Sha256, file).value_or("");
    } else if (kind == "exe" || kind == "text") {
        out["sha256"] = write_plain(file, kind, spec.value("size", size_t{1000000}), spec.value("seed", 1u));
    } else {
        throw std::invalid_argument("kind");
    }
    out["size"] = fs::file_size(file);
    return out;
}

std::mutex& version_mutex() {
    static std::mutex m;
    return m;
}

void set_answer(const Site& site, const std::string& os, const json& answer) {
    std::lock_guard lock(version_mutex());
    json all = json::object();
    if (auto text = novrel::read_file(site.options.data_dir / "launcher_version.json")) {
        json j = json::parse(*text, nullptr, false);
        if (j.is_object()) all = j;
    }
    all[os] = answer;
    novrel::write_file_atomic(site.options.data_dir / "launcher_version.json", all.dump(2));
}

}  // namespace

void mount_launcher(Site& site) {
    auto& srv = site.server;
    srv.Get(R"(/launcher/files/([^/]+))", [&site](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1].str();
        fs::path file = files_dir(site) / name;
        if (!safe_name(name) || !req.has_param("chunked")) {
            serve_file(req, res, file, "application/octet-stream");
            return;
        }
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (!*in) {
            res.status = 404;
            return;
        }
        res.set_chunked_content_provider("application/octet-stream", [in](size_t, httplib::DataSink& sink) {
            char buf[64 * 1024];
            in->read(buf, sizeof buf);
            auto got = static_cast<size_t>(in->gcount());
            if (got > 0) return sink.write(buf, got);
            sink.done();
            return true;
        });
    });
    srv.Post("/_admin/launcher_file", [&site](const httplib::Request& req, httplib::Response& res) {
        try {
            res.set_content(make_file(site, json::parse(req.body)).dump(), "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(json{{"error", e.what()}}.dump(), "application/json");
        }
    });
    srv.Post("/_admin/launcher_version", [&site](const httplib::Request& req, httplib::Response& res) {
        try {
            json j = json::parse(req.body);
            set_answer(site, j.at("os").get<std::string>(), j.at("answer"));
            res.set_content("{}", "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(json{{"error", e.what()}}.dump(), "application/json");
        }
    });

    // The demo's offer: one program for every system.
    if (!site.options.offer_version.empty()) {
        json file = make_file(
            site, json{{"name", "novrel-" + site.options.offer_version + ".exe"}, {"kind", "exe"}, {"size", 1500000}});
        for (const char* os : {"windows", "macos", "linux"})
            set_answer(site, os,
                       json{{"version", site.options.offer_version},
                            {"url", file["url"]},
                            {"sha256", file["sha256"]},
                            {"notes", "Version de démonstration : corrections et nouveautés du launcher."}});
    }
}

}  // namespace devsite
