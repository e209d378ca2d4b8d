// The launcher killed (SIGKILL) halfway through a 1 GiB modpack and started
// again: the bytes received by both runs together, counted by a relay between
// the sync and the development site, against the modpack's size; then the
// result checked against the manifest's SHA-1. The "launcher" is `sync_modpack`
// in a child process.
//   bench_sync_resume [mib=1024] [rounds=3] [devsite binary]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_site.h"
#include "common/digest.h"
#include "common/files.h"
#include "updater/sync_run.h"

using namespace novrel;
using namespace novrel::updater;
using novrel::bench::now;

namespace {

// Forwards loopback connections to the site and counts what the site sends.
class Relay {
public:
    // Binds to loopback with the port left at zero by the value-initialized address, so the kernel
    // picks a free port, which getsockname then reads back into port_. Any bind or listen failure
    // throws before a thread exists, and the acceptor starts only once port_ is set.
    explicit Relay(int target_port) : target_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 64) != 0)
            throw std::runtime_error("relay: listen");
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: the shutdown makes the blocked accept fail so accept_loop returns, and
    // only after the acceptor is joined can pipes_ stop growing and be joined in turn. Each pump
    // notices stop_ within one 200 ms poll timeout.
    ~Relay() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& t : pipes_) t.join();
    }
    int port() const { return port_; }
    // Counts every connection since construction, so callers take the difference between two
    // reads.
    long long received() const { return received_.load(); }

private:
    // Each accepted client gets its own loopback connection to the site and its own pump thread.
    // If the site refuses, both sockets are closed and the client just sees its connection end.
    void accept_loop() {
        while (!stop_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // TCP_NODELAY on both legs, so small writes such as request headers are passed on
            // without a Nagle delay added by the relay.
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pipes_.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    // Copies both ways through one 256 KiB buffer. The pair ends when a read returns end of file
    // or an error, a write fails, or stop_ is set, and both sockets are then closed together.
    void pump(int client, int server) {
        std::vector<char> buf(1 << 18);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds, 2, 200) < 0) break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                // POLLHUP and POLLERR count as readable, so the read that follows returns 0 or -1
                // and ends the pair.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
                if (n <= 0) {
                    closed = true;
                    break;
                }
                // Index 1 is the site's socket, so only the bytes the site sends toward the
                // launcher are counted, headers included.
                if (i == 1) received_ += n;
                // Loops over partial writes, so every byte that was read is passed on before the
                // next poll.
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w = ::write(fds[1 - i].fd, buf.data() + off, static_cast<size_t>(n - off));
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    off += w;
                }
            }
            if (closed) break;
        }
        ::close(client);
        ::close(server);
    }

    int target_;
    int listener_ = -1;
    int port_ = 0;
    // Shared between the acceptor, every pump thread and the destructor.
    std::atomic<bool> stop_{false};
    std::atomic<long long> received_{0};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

// Body of the child process. It reads the one-mod manifest from disk, syncs into data_dir and
// turns any exception into exit code 1, which the parent checks after the second run.
int child_sync(const fs::path& manifest_file, const fs::path& data_dir, const std::string& origin) {
    try {
        const Manifest manifest(Json::parse(*read_file(manifest_file)));
        SyncEnv env{config::Paths::under(data_dir), origin, &system_clock()};
        sync_modpack(manifest, Json::object(), env);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync failed: %s\n", e.what());
        return 1;
    }
}

// The char pointers point into the strings of argv, which stay alive in the parent. In the child,
// execv replaces the image, and on failure _exit(127) skips the atexit handlers and static
// destructors of the forked copy. A failed fork returns -1 unchanged.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// A missing file reads as 0, so polling before the child has created the partial file keeps
// waiting instead of throwing.
std::int64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

int main(int argc, char** argv) {
    // The parent starts this program again with exactly these four arguments after its path; see
    // the child vector below.
    if (argc == 5 && std::string(argv[1]) == "--child-sync") return child_sync(argv[2], argv[3], argv[4]);
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path devsite = argc > 3 ? fs::path(argv[3]) : bench::default_devsite();
    // The default of 1024 MiB gives 1073741824 bytes and the folder "pack-1x1073741824", so each
    // size keeps its own generated modpack.
    const std::int64_t total = mib << 20;
    const char* env_data = std::getenv("NOVREL_BENCH_DATA");
    const std::string folder = "pack-1x" + std::to_string(total);
    const fs::path data =
        fs::weakly_canonical(env_data ? fs::path(env_data) / folder : bench::self_dir() / ".." / "bench-data" / folder);
    fs::create_directories(data);

    char tmpl[] = "/tmp/novrel-bench-resume-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    bench::BenchSite site(devsite, root, data, {"--modpack-mods", "1", "--modpack-bytes", std::to_string(total)});
    if (!site.started()) return 1;
    const int site_port = std::atoi(site.origin().substr(site.origin().rfind(':') + 1).c_str());
    Relay relay(site_port);
    const std::string via = "http://127.0.0.1:" + std::to_string(relay.port());

    // The one big mod, fetched through the relay.
    Json only = Json::object();
    only["mods"] = Json::array();
    std::string sha1;
    const Manifest full = fetch_manifest(site.origin() + "/api");
    // Iterates by copy, so full stays unchanged and only the copied entry gets the relay address.
    for (auto e : full.json["mods"]) {
        if (e["name"] != "many-0000.jar") continue;
        // Swaps the site's origin prefix for the relay's and keeps the path, so the mod's bytes
        // pass through the relay and are counted, while the child is still given the site's own
        // origin.
        e["url"] = via + e["url"].get<std::string>().substr(site.origin().size());
        sha1 = e["sha1"].get<std::string>();
        only["mods"].push_back(e);
    }
    if (only["mods"].empty()) {
        std::fprintf(stderr, "the site lists no many-0000.jar\n");
        return 1;
    }
    write_file_atomic(root / "manifest.json", only.dump());

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path launcher = root / "launcher";
    const auto paths = config::Paths::under(launcher);
    // The first run is watched through this partial file; the final name is checked only after the
    // second run.
    const fs::path part = paths.mods_dir / "many-0000.jar.part";
    const fs::path done = paths.mods_dir / "many-0000.jar";
    const std::vector<std::string> child{self, "--child-sync", (root / "manifest.json").string(), launcher.string(),
                                         site.origin()};
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        // Every round starts without a partial file, so each first run begins from zero.
        fs::remove_all(launcher);
        const long long before = relay.received();
        const pid_t first = spawn(child);
        // Polls every 2 ms until the partial file holds half the modpack, for example 512 MiB of 1
        // GiB. A child that exits before that ends the benchmark.
        while (size_of(part) < total / 2) {
            int status = 0;
            if (::waitpid(first, &status, WNOHANG) == first) {
                std::fprintf(stderr, "the first run ended before half the file\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        // Once the child is killed and reaped, this is what the second run can resume from.
        // at_kill may be larger, since bytes the relay has counted may not yet have reached the
        // file.
        const std::int64_t kept = size_of(part);
        const long long at_kill = relay.received() - before;
        const double t = now();
        const pid_t second = spawn(child);
        int status = 0;
        ::waitpid(second, &status, 0);
        // The second run must exit normally with 0; a signal or a non-zero code ends the benchmark
        // and prints the raw wait status.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the second run failed (status %d)\n", status);
            return 1;
        }
        const double took = now() - t;
        // Let the relay count the last bytes it forwarded.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Counts both runs together since before. A perfect resume gives about total; a restart
        // from zero gives about 1.5 times total, half in the first run and all of it in the
        // second.
        const long long received = relay.received() - before;
        // The final file's SHA-1 must match the manifest's; otherwise the round prints WRONG and
        // the program exits with 1.
        const bool verified = file_digest_hex(DigestKind::Sha1, done).value_or("") == sha1;
        ratios.push_back(static_cast<double>(received) / static_cast<double>(total));
        std::printf(
            "round %d: killed with %.0f MiB in the partial file (%.0f MiB received), "
            "second run %.2f s; received %.1f MiB in all; result %s\n",
            r + 1, static_cast<double>(kept) / 1048576.0, static_cast<double>(at_kill) / 1048576.0, took,
            static_cast<double>(received) / 1048576.0, verified ? "verified" : "WRONG");
        std::fflush(stdout);
        if (!verified) return 1;
    }
    // After sorting, index size/2 is the median (the upper of the two middle values for an even
    // count) and the ends are the min and max. rounds is at least 1 and every round either pushes
    // or returns, so ratios is never empty here.
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio bytes received / modpack size %.3f (%.3f-%.3f over %d rounds; goal <= 1.05)\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), rounds);
    return 0;
}
