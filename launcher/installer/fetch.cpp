// The game-installation library's single-file download, on the launcher's
// HTTP sessions and through the retrying wrapper.
#include <fstream>

#include "common/digest.h"
#include "config/config.h"
#include "installer/installer.h"
#include "net/http.h"
#include "platform/process.h"

namespace novrel::installer {

namespace {

constexpr net::Timeout DOWNLOAD_TIMEOUT{5, 60};
// Forge's processors patch the whole game; on a slow machine that takes minutes.
constexpr double PROCESSOR_TIME_LIMIT_S = 1800;

// One attempt: the body goes to a ".part" file while its SHA-1 is computed;
// the destination is replaced only once size and SHA-1 are right.
void download_once(net::Session& session, const gameinstall::FetchRequest& r) {
    std::error_code ec;
    if (r.sha1 && fs::is_regular_file(r.destination, ec) && file_digest_hex(DigestKind::Sha1, r.destination) == *r.sha1)
        return;
    fs::create_directories(r.destination.parent_path());
    fs::path part = r.destination;
    part += ".part-" + to_hex(secure_random_bytes(4));
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code e;
            fs::remove(p, e);
        }
    } cleanup{part};

    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + part.string());
    Digest sha1(DigestKind::Sha1);
    std::int64_t size = 0;
    net::Request req;
    req.url = r.url;
    req.timeout = DOWNLOAD_TIMEOUT;
    req.sink = [&](std::string_view chunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        sha1.update(chunk);
        size += static_cast<std::int64_t>(chunk.size());
        if (r.size && size > *r.size) throw std::runtime_error("more bytes than published: " + r.url);
    };
    const net::Response res = session.request(req);
    out.close();
    if (res.status != 200) throw std::runtime_error(format("HTTP %ld for %s", res.status, r.url));
    if (!out) throw std::runtime_error("cannot write " + part.string());
    if (r.size && size != *r.size) throw std::runtime_error("size mismatch: " + r.url);
    if (r.sha1 && sha1.finish_hex() != *r.sha1) throw std::runtime_error("SHA-1 mismatch: " + r.url);
    fs::rename(part, r.destination);
}

}  // namespace

gameinstall::Fetcher _fetcher(std::shared_ptr<net::Session> session) {
    auto retrying = net::with_download_retries(
        [session](const std::string&, const gameinstall::FetchRequest& r) { download_once(*session, r); });
    return [retrying](const gameinstall::FetchRequest& r) { retrying(r.url, r); };
}

gameinstall::Runner _runner() {
    return [](const std::vector<std::string>& argv, const fs::path& cwd) {
        RunResult r = run_program(argv, {}, PROCESSOR_TIME_LIMIT_S, cwd);
        if (!r.started) throw std::runtime_error("cannot start " + argv.at(0) + ": " + r.error);
        if (r.timed_out) throw std::runtime_error("time limit reached: " + argv.at(0));
        return gameinstall::RunOutput{r.exit_code, r.output};
    };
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
