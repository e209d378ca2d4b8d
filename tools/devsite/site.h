// The development site's shared state. Each area of the site (website
// contract, vendor mirror, modpack, status ping) mounts its own routes.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace devsite {

namespace fs = std::filesystem;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    fs::path data_dir;                                          // where generated content and accounts live
    std::vector<std::pair<std::string, std::string>> accounts;  // name, password
    int status_port = -1;                                       // status ping responder; -1: none
    int status_online = 0;
    int status_max = 20;
    std::vector<std::string> status_sample;  // player names
    std::string status_motd = "Serveur NOVREL de développement";
    std::vector<std::string> faults;  // "--fault JSON", see faults.h
    // The manifest's "forge_version": by default the development loader,
    // which the site's own Maven serves, so a Play works without flags.
    std::string forge_version = "1.20.1-47.9.99";
    // Vendor files at their real sizes and counts instead of small stand-ins
    // (the runtime then cannot run).
    bool real_sizes = false;
    // Extra mods in the modpack: this many, together this many bytes.
    int modpack_mods = 0;
    std::int64_t modpack_bytes = 0;
    // HTTPS with a certificate made at start; the authority that signed it
    // goes to tls_ca_file (default: "ca.pem" in the data folder).
    bool tls = false;
    fs::path tls_ca_file;
    // A release offered to every system at start (launcher.cpp); empty: none.
    std::string offer_version;
    // Bytes a second for all answers' bodies together; 0: no limit.
    double rate_limit = 0;
    // --export-vendor DIR --vendor-base URL: the vendor's tree written as
    // static files for another server answering at URL, then exit.
    fs::path export_dir;
    std::string vendor_base;
    // With real sizes: only every N-th asset object, library and runtime
    // file, for benchmarks over slow links.
    int real_sizes_every = 1;
    // A folder laid out as a Java runtime (bin/javaw.exe...), offered as the
    // "windows-x64" runtime so that a Windows build under Wine installs and
    // runs it; empty: Linux's runtime only.
    fs::path windows_runtime;
};

struct FaultTable;

struct Site {
    explicit Site(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
    Options options;
    std::unique_ptr<httplib::Server> owned;  // plain or TLS
    httplib::Server& server;
    std::string origin;                  // "http(s)://127.0.0.1:PORT", known once bound
    int status_bound_port = -1;          // the status responder's port, once bound
    std::shared_ptr<FaultTable> faults;  // faults.h
};

// Areas of the site; each registers its routes on site.server.
// Fault injection first: it owns the pre- and post-routing hooks.
void mount_faults(Site& site);
void mount_website(Site& site);
// The game's status ping on options.status_port (0: any free port).
void mount_status(Site& site);
void mount_modpack(Site& site);
// The loader's Maven host under "/vendor/maven": the development loader.
void mount_loader(Site& site);
// The game vendor's mirror under /vendor (metadata, synthetic files, the JDK).
void mount_vendor(Site& site);
// The vendor's tree as files under `dir`, its urls starting with `base`:
// metadata written, generated files linked. False (and a message) on failure.
bool export_vendor(const Options& options, const std::string& base, const fs::path& dir);
// Launcher releases: the files offered by /api/launcher/version, and the
// admin routes that choose them.
void mount_launcher(Site& site);

}  // namespace devsite
