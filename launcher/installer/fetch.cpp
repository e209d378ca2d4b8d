// The game-installation library's single-file download, on the launcher's
// HTTP sessions and through the retrying wrapper.
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/digest.h"
#include "common/path_text.h"
#include "common/text.h"
#include "config/config.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "net/download.h"
#include "net/http.h"
#include "platform/process.h"

namespace novrel::installer {

namespace {

constexpr net::Timeout DOWNLOAD_TIMEOUT{5, 60, net::DOWNLOAD_STALL_S};
// Forge's processors patch the whole game; on a slow machine that takes minutes.
constexpr double PROCESSOR_TIME_LIMIT_S = 1800;

// One attempt through the verified download, checked by size and SHA-1. Its
// ".part" file is named after the destination (one launcher works on a
// data folder at a time, and a plan never holds one destination twice), so
// what a broken or killed transfer left is resumed by the next attempt.
// The library sees the failures' texts of old.
void download_once(net::Session& session, const gameinstall::FetchRequest& r, double stall_s) {
    std::error_code ec;
    if (r.sha1 && fs::is_regular_file(r.destination, ec) && file_digest_hex(DigestKind::Sha1, r.destination) == *r.sha1)
        return;
    net::Download d;
    d.url = r.url;
    d.destination = r.destination;
    d.timeout = DOWNLOAD_TIMEOUT;
    d.timeout.stall = stall_s;
    d.size = r.size;
    if (r.sha1) d.digest = net::ExpectDigest{DigestKind::Sha1, *r.sha1};
    // Only a file whose whole is checked may be continued from kept bytes.
    if (r.sha1 && r.size) {
        d.resume_below = *r.size;
        d.keep_partial = true;
    }
    if (r.on_bytes) {
        auto at = std::make_shared<std::int64_t>(0);
        d.on_bytes = [at, tell = r.on_bytes](std::int64_t n) {
            *at += n;
            tell(*at);
        };
    }
    // Thousands of small files, not flushed one by one: one that a power cut
    // damaged fails its SHA-1 at the next verification.
    d.flush = false;
    try {
        net::download(session, d);
    } catch (const net::StatusError& e) {
        throw std::runtime_error(format("HTTP %ld for %s", e.status(), r.url));
    } catch (const net::CheckFailed& e) {
        switch (e.kind()) {
            case net::CheckFailed::Kind::TooLarge:
                throw std::runtime_error("more bytes than published: " + r.url);
            case net::CheckFailed::Kind::TooShort:
                throw std::runtime_error("size mismatch: " + r.url);
            case net::CheckFailed::Kind::Digest:
                throw std::runtime_error("SHA-1 mismatch: " + r.url);
        }
        throw;
    }
}

// Programs run directly (no shell) with a generous time limit.
gameinstall::Runner _runner() {
    return [](const std::vector<std::string>& argv, const fs::path& cwd) {
        RunResult r = run_program(argv, {}, PROCESSOR_TIME_LIMIT_S, cwd);
        if (!r.started) throw std::runtime_error("cannot start " + argv.at(0) + ": " + r.error);
        if (r.timed_out) throw std::runtime_error("time limit reached: " + argv.at(0));
        return gameinstall::RunOutput{r.exit_code, r.output};
    };
}

}  // namespace

gameinstall::Fetcher _fetcher(std::shared_ptr<net::Session> session, double stall_s) {
    auto retrying = net::with_download_retries(
        [session, stall_s](const std::string&, const gameinstall::FetchRequest& r) {
            download_once(*session, r, stall_s);
        },
        system_clock(),
        [](const std::exception& e, const gameinstall::FetchRequest& r) {
            if (r.on_status && net::is_slow_connection(e)) r.on_status(net::SLOW_CONNECTION);
        });
    return [retrying](const gameinstall::FetchRequest& r) { retrying(r.url, r); };
}

Setup default_setup(const fs::path& data_dir, const fs::path& minecraft_dir) {
    return default_setup(data_dir, minecraft_dir, config::hosts());
}

Setup default_setup(const fs::path& data_dir, const fs::path& minecraft_dir, const config::Hosts& h) {
    Setup s;
    s.minecraft_dir = minecraft_dir;
    s.token_dir = data_dir;
    s.hosts.version_manifest_url = h.version_manifest_url;
    s.hosts.java_runtime_index_url = h.java_runtime_index_url;
    s.hosts.assets_url = h.assets_url;
    s.hosts.libraries_url = h.libraries_url;
    s.forge_maven_url = h.forge_maven_url;
    s.fetch = _fetcher(std::make_shared<net::Session>());
    s.run = _runner();
    s.installer_sha256 = {{std::string(config::FORGE_VERSION), std::string(config::FORGE_INSTALLER_SHA256)}};
    s.server_ip = h.server_ip;
    s.server_port = h.server_port;
    return s;
}

}  // namespace novrel::installer
