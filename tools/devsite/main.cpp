// novrel-devsite --port N [--host 127.0.0.1] [--data DIR] [--account NAME:PASSWORD]...
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "site.h"

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: novrel-devsite --port N [--host 127.0.0.1] [--data DIR] "
                 "[--account NAME:PASSWORD]... [--fault JSON]... [--status-port N] [--status-online N] "
                 "[--status-max N] [--status-player NAME]... [--status-motd TEXT]\n");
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
        if (a == "--port") o.port = std::atoi(value().c_str());
        else if (a == "--host") o.host = value();
        else if (a == "--data") o.data_dir = value();
        else if (a == "--fault") o.faults.push_back(value());
        else if (a == "--status-port") o.status_port = std::atoi(value().c_str());
        else if (a == "--status-online") o.status_online = std::atoi(value().c_str());
        else if (a == "--status-max") o.status_max = std::atoi(value().c_str());
        else if (a == "--status-player") o.status_sample.push_back(value());
        else if (a == "--status-motd") o.status_motd = value();
        else if (a == "--account") {
            std::string v = value();
            auto colon = v.find(':');
            if (colon == std::string::npos) usage();
            o.accounts.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else usage();
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    devsite::Site site;
    site.options = parse(argc, argv);
    if (site.options.data_dir.empty())
        site.options.data_dir = std::filesystem::temp_directory_path() / "novrel-devsite";
    std::filesystem::create_directories(site.options.data_dir);

    // Without it, replies on kept connections wait for the client's delayed
    // ACK (~40 ms each), which hides every real cost of a download.
    site.server.set_tcp_nodelay(true);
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
    site.origin = "http://" + site.options.host + ":" + std::to_string(port);
    // Enough threads for tests that hold connections open while others run.
    site.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    devsite::mount_faults(site);
    devsite::mount_website(site);
    devsite::mount_status(site);
    devsite::mount_modpack(site);
    devsite::mount_loader(site);
    devsite::mount_vendor(site);

    // Tests read this first line to learn the chosen port.
    std::cout << "listening on " << site.origin << std::endl;
    if (site.status_bound_port > 0)
        std::cout << "status on " << site.options.host << ":" << site.status_bound_port << std::endl;
    site.server.listen_after_bind();
    return 0;
}
