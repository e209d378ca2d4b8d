// novrel-devsite --port N [--host 127.0.0.1] [--data DIR] [--account NAME:PASSWORD]... [--tls [--tls-ca FILE]]
//   --real-sizes: the vendor's files at their real sizes (generated once in DATA)
//   --modpack-mods N --modpack-bytes B: N more mods of B bytes together
//   --rate-limit B: every answer's body together at most B bytes a second
//   --export-vendor DIR --vendor-base URL [--real-sizes-every N]: writes the
//     vendor's tree for a static server answering at URL, then exits
//   --windows-runtime DIR: DIR offered as the "windows-x64" Java runtime
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "common/files.h"
#include "site.h"
#include "tls.h"

namespace {

// The HTTP library listens with a backlog of 5, fixed when it was compiled:
// eight clients connecting at once then lose SYNs and wait a whole second to
// retry. Listening again on the same socket raises the backlog.
void widen_backlog(int port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
        int bound = addr.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                    : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                                 : -1;
        int listening = 0;
        socklen_t optlen = sizeof listening;
        if (bound == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening)
            ::listen(fd, 512);
    }
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: novrel-devsite --port N [--host 127.0.0.1] [--data DIR] "
                 "[--account NAME:PASSWORD]... [--fault JSON]... [--status-port N] [--status-online N] "
                 "[--status-max N] [--status-player NAME]... [--status-motd TEXT] [--forge-version V] "
                 "[--real-sizes] [--modpack-mods N --modpack-bytes BYTES] "
                 "[--tls [--tls-ca FILE]] [--offer-update VERSION] [--rate-limit BYTES_PER_S] "
                 "[--windows-runtime DIR]\n"
                 "       novrel-devsite --export-vendor DIR --vendor-base URL [--data DIR] [--real-sizes] "
                 "[--real-sizes-every N]\n");
    std::exit(2);
}

devsite::Options parse(int argc, char** argv) {
    devsite::Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--port")
            o.port = std::atoi(value().c_str());
        else if (a == "--host")
            o.host = value();
        else if (a == "--data")
            o.data_dir = value();
        else if (a == "--fault")
            o.faults.push_back(value());
        else if (a == "--status-port")
            o.status_port = std::atoi(value().c_str());
        else if (a == "--status-online")
            o.status_online = std::atoi(value().c_str());
        else if (a == "--status-max")
            o.status_max = std::atoi(value().c_str());
        else if (a == "--status-player")
            o.status_sample.push_back(value());
        else if (a == "--status-motd")
            o.status_motd = value();
        else if (a == "--forge-version")
            o.forge_version = value();
        else if (a == "--real-sizes")
            o.real_sizes = true;
        else if (a == "--modpack-mods")
            o.modpack_mods = std::atoi(value().c_str());
        else if (a == "--modpack-bytes")
            o.modpack_bytes = std::atoll(value().c_str());
        else if (a == "--tls")
            o.tls = true;
        else if (a == "--tls-ca")
            o.tls_ca_file = value();
        else if (a == "--offer-update")
            o.offer_version = value();
        else if (a == "--rate-limit")
            o.rate_limit = std::atof(value().c_str());
        else if (a == "--export-vendor")
            o.export_dir = value();
        else if (a == "--vendor-base")
            o.vendor_base = value();
        else if (a == "--real-sizes-every")
            o.real_sizes_every = std::max(1, std::atoi(value().c_str()));
        else if (a == "--windows-runtime")
            o.windows_runtime = value();
        else if (a == "--account") {
            std::string v = value();
            auto colon = v.find(':');
            if (colon == std::string::npos) usage();
            o.accounts.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else
            usage();
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    devsite::Options options = parse(argc, argv);
    if (options.data_dir.empty()) options.data_dir = std::filesystem::temp_directory_path() / "novrel-devsite";
    std::filesystem::create_directories(options.data_dir);
    if (!options.export_dir.empty()) {
        if (options.vendor_base.empty()) usage();
        return devsite::export_vendor(options, options.vendor_base, options.export_dir) ? 0 : 1;
    }
    std::unique_ptr<httplib::Server> server;
    if (options.tls) {
        devsite::TlsIdentity id = devsite::make_tls_identity();
        if (options.tls_ca_file.empty()) options.tls_ca_file = options.data_dir / "ca.pem";
        novrel::write_file_atomic(options.tls_ca_file, id.ca_pem);
        // The server takes its own references to the certificate and key.
        server = std::make_unique<httplib::SSLServer>(id.cert.get(), id.key.get());
        if (!server->is_valid()) {
            std::fprintf(stderr, "cannot set up TLS\n");
            return 1;
        }
    } else {
        server = std::make_unique<httplib::Server>();
    }
    devsite::Site site(std::move(server));
    site.options = std::move(options);

    // Without it, replies on kept connections wait for the client's delayed
    // ACK (~40 ms each), which hides every real cost of a download.
    site.server.set_tcp_nodelay(true);
    // Keep connections for whole installs: reconnecting every 5 requests
    // stalled parallel downloads on the small accept queue.
    site.server.set_keep_alive_max_count(10000);
    int port = site.options.port;
    if (port == 0) {
        port = site.server.bind_to_any_port(site.options.host);
    } else if (!site.server.bind_to_port(site.options.host, port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", site.options.host.c_str(), site.options.port);
        return 1;
    }
    site.origin =
        std::string(site.options.tls ? "https://" : "http://") + site.options.host + ":" + std::to_string(port);
    // Enough threads for tests that hold connections open while others run.
    site.server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    devsite::mount_faults(site);
    devsite::mount_website(site);
    devsite::mount_status(site);
    devsite::mount_modpack(site);
    devsite::mount_loader(site);
    devsite::mount_vendor(site);
    devsite::mount_launcher(site);

    // Tests read this first line to learn the chosen port.
    std::cout << "listening on " << site.origin << std::endl;
    if (site.status_bound_port > 0)
        std::cout << "status on " << site.options.host << ":" << site.status_bound_port << std::endl;
    widen_backlog(port);
    site.server.listen_after_bind();
    return 0;
}
