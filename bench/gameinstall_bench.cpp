// Installs the libraries and the 3,586 asset objects of 1.20.1 from the
// development site with 1 and 8 downloads at once, against
// `curl --parallel --parallel-max 8` over the same URLs; then re-verifies the
// complete install against `openssl sha1` over the same files.
//   bench_gameinstall_bench [path/to/novrel-devsite]
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/digest.h"
#include "common/files.h"
#include "gameinstall/gameinstall.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using novrel::Json;

namespace {

// Lets unique_ptr release a curl easy handle with curl_easy_cleanup.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// libcurl passes 1 as the item size, so `n` is the byte count. Each chunk goes to the file and
// into the SHA-1 in the same pass, and returning n tells libcurl that every byte was taken.
size_t write_cb(char* data, size_t, size_t n, void* user) {
    auto* ctx = static_cast<std::pair<std::ofstream*, novrel::Digest*>*>(user);
    ctx->first->write(data, static_cast<std::streamsize>(n));
    ctx->second->update(std::string_view(data, n));
    return n;
}

// A fetcher on libcurl with one reused handle per thread (kept connections),
// as the launcher's own downloads do.
void curl_fetch(const gameinstall::FetchRequest& r) {
    // With one handle per thread, created on the thread's first fetch and released when the thread
    // exits, each download thread reuses its connections from one file to the next.
    thread_local std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    CURL* c = handle.get();
    // Bytes go to a .part file that is renamed only after every check passes, so the destination
    // never holds a partial or mismatched file.
    const fs::path part = r.destination.string() + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    novrel::Digest sha1(novrel::DigestKind::Sha1);
    std::pair<std::ofstream*, novrel::Digest*> ctx{&out, &sha1};
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    out.close();
    // A fetch fails on a transport error, on any status other than 200, or on a hash mismatch; a
    // request with no expected SHA-1 skips the hash check.
    if (rc != CURLE_OK || status != 200 || (r.sha1 && sha1.finish_hex() != *r.sha1)) {
        fs::remove(part);
        throw std::runtime_error("fetch failed: " + r.url);
    }
    fs::rename(part, r.destination);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    // By default the site is looked for two levels above the executable's folder.
    const fs::path devsite =
        argc > 1 ? fs::path(argv[1])
                 : fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools/devsite/novrel-devsite";
    // Naming the folder after the pid keeps runs that happen at the same time apart.
    const fs::path root = fs::temp_directory_path() / ("novrel-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The pipe captures the site's standard output so that its first line, the listening address,
    // can be read.
    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(devsite.c_str(), devsite.c_str(), "--port", "0", "--data", (root / "site").c_str(), nullptr);
        _exit(127);
    }
    // Closing the parent's write end means read returns end-of-file if the site exits without
    // printing, rather than blocking forever.
    close(out[1]);
    std::string line;
    // Reads one byte at a time up to the first newline, so nothing after the first line is taken
    // from the pipe.
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
    if (line.rfind("listening on ", 0) != 0) {
        std::fprintf(stderr, "devsite did not start (%s)\n", devsite.c_str());
        return 1;
    }
    const std::string vendor = line.substr(13) + "/vendor";

    // Each context points the installer at the site's vendor tree and uses the curl fetcher with
    // the given number of downloads at once.
    auto context = [&](const fs::path& dir, int concurrency) {
        gameinstall::Context ctx;
        ctx.game_dir = dir;
        ctx.fetch = curl_fetch;
        ctx.concurrency = concurrency;
        ctx.hosts.version_manifest_url = vendor + "/mc/game/version_manifest_v2.json";
        ctx.hosts.assets_url = vendor + "/assets";
        ctx.hosts.libraries_url = vendor + "/libraries";
        return ctx;
    };

    double t = now();
    // The two installs go to separate empty folders, so each one is a full download; c8 is then
    // kept as the reference for the curl list and the re-verify.
    gameinstall::install_version("1.20.1", context(root / "c1", 1));
    const double c1 = now() - t;
    t = now();
    gameinstall::install_version("1.20.1", context(root / "c8", 8));
    const double c8 = now() - t;

    // The same URL list, from the installed metadata, for curl.
    const fs::path game = root / "c8";
    const Json version = gameinstall::load_version(game, "1.20.1");
    std::vector<std::pair<std::string, fs::path>> files;
    // The URL list is rebuilt from the installed metadata: the client jar, every library artifact,
    // the logging file and the asset objects.
    files.emplace_back(gameinstall::client_download(version)->url, gameinstall::client_jar_path(game, version));
    for (const auto& lib : gameinstall::resolve_libraries(version, gameinstall::current_environment(), ""))
        files.emplace_back(lib.artifact->download.url, game / "libraries" / lib.artifact->path);
    auto log = gameinstall::logging_config(version);
    files.emplace_back(log->file.url, gameinstall::logging_config_path(game, *log));
    for (const auto& o : gameinstall::parse_asset_index(*novrel::read_file(game / "assets/indexes/5.json")))
        files.emplace_back(gameinstall::asset_object_url(vendor + "/assets", o),
                           gameinstall::asset_object_path(game, o));
    std::string config;
    for (const auto& [url, path] : files) {
        // curl writes the same relative layout under its own folder, so it never finds the
        // launcher's files already in place.
        fs::path dest = root / "curl" / path.lexically_relative(game);
        fs::create_directories(dest.parent_path());
        // One url/output pair per file in curl's -K config format, with values quoted.
        config += "url = \"" + url + "\"\noutput = \"" + dest.string() + "\"\n";
    }
    novrel::write_file_atomic(root / "curl.txt", config);
    t = now();
    auto curl = novrel::run_program(
        {"curl", "--parallel", "--parallel-max", "8", "-s", "-f", "-K", (root / "curl.txt").string()}, {}, 600);
    const double cu = now() - t;
    if (curl.exit_code != 0) std::fprintf(stderr, "curl failed: %s\n", curl.output.c_str());

    // Both sides take well under a second, so one run is mostly noise on a
    // loaded machine: each is run several times, alternately, and the medians
    // are compared.
    std::vector<std::string> argv_sha{"openssl", "sha1"};
    // openssl hashes exactly the files the installer verifies, in the same list order.
    for (const auto& [url, path] : files) argv_sha.push_back(path.string());
    // With the variable unset there are 7 rounds; a value below 1 is raised to 1 by the loop
    // bound.
    const int rounds = std::getenv("NOVREL_BENCH_ROUNDS") ? std::atoi(std::getenv("NOVREL_BENCH_ROUNDS")) : 7;
    std::vector<double> verifies, ssls;
    for (int r = 0; r < std::max(rounds, 1); ++r) {
        t = now();
        // Installing again over the complete c8 folder is what is timed as the re-verify; it
        // alternates with openssl within each round.
        gameinstall::install_version("1.20.1", context(game, 8));
        verifies.push_back(now() - t);
        t = now();
        auto ssl = novrel::run_program(argv_sha, {}, 600);
        ssls.push_back(now() - t);
        if (ssl.exit_code != 0) std::fprintf(stderr, "openssl failed: %s\n", ssl.error.c_str());
    }
    const double verify = median(verifies);
    const double sh = median(ssls);

    std::printf("files: %zu (client jar, libraries, logging file, asset objects)\n", files.size());
    std::printf("install, 1 at once:  %6.2f s  ratio to curl %.2f\n", c1, c1 / cu);
    std::printf("install, 8 at once:  %6.2f s  ratio to curl %.2f  (goal <= 2)\n", c8, c8 / cu);
    std::printf("curl --parallel 8:   %6.2f s\n", cu);
    std::printf("re-verify install:   %6.3f s  ratio to openssl %.2f  (goal <= 1.2; medians of %zu runs)\n", verify,
                verify / sh, verifies.size());
    std::printf("openssl sha1:        %6.3f s\n", sh);
    // The index is parsed again on its own to show how much of the re-verify time that step takes.
    t = now();
    (void)gameinstall::parse_asset_index(*novrel::read_file(game / "assets/indexes/5.json"));
    std::printf("  of the re-verify, reading the asset index alone: %.3f s\n", now() - t);

    // The site is stopped and reaped before its data folder under `root` is removed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(root);
    curl_global_cleanup();
    return 0;
}
