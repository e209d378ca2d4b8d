/*
 * Runs the development site as a forked child process and learns its address from the first line
 * it prints. It also wraps the site's admin endpoint in blocking HTTP calls. The constructor adds
 * a private data folder and, with "--tls", a CA file path to the arguments. It then forks and
 * execs the binary, reading its stdout through a pipe until a newline arrives. The origin and port
 * parsed from that line feed every later admin request. The destructor kills and reaps the child
 * and deletes the data folder and CA file that it created.
 */
#include "support/devsite.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace novrel::test {

namespace fs = std::filesystem;

namespace {

// Builds a fresh client for each admin call. An empty `ca_file` leaves the default trust settings.
// The client allows 5 seconds to connect and 30 to read.
httplib::Client client_for(const std::string& origin, const fs::path& ca_file) {
    httplib::Client c(origin);
    if (!ca_file.empty()) c.set_ca_cert_path(ca_file.c_str());
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    return c;
}

}  // namespace

DevSite::DevSite(std::vector<std::string> args) {
#ifndef NOVREL_DEVSITE_BIN
    // Without this build definition, constructing a DevSite always throws.
    throw std::runtime_error("NOVREL_DEVSITE_BIN is not defined");
#else
    // Only the exact tokens "--data" and "--tls" count; a value such as "--data=x" does not.
    bool has_data = false, tls = false;
    for (const auto& a : args) {
        has_data = has_data || a == "--data";
        tls = tls || a == "--tls";
    }
    if (!has_data) {
        std::random_device rd;
        // The folder name joins a random number and the pid. `own_data_` marks it so that the
        // destructor deletes only a folder this object made.
        data_dir_ = fs::temp_directory_path() / ("novrel-devsite-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(data_dir_);
        own_data_ = true;
        args.insert(args.begin(), {"--data", data_dir_.string()});
    }
    if (tls) {
        std::random_device rd;
        ca_file_ = fs::temp_directory_path() /
                   ("novrel-devsite-ca-" + std::to_string(rd()) + std::to_string(::getpid()) + ".pem");
        // The path goes to the site after all caller arguments; `ca_file()` later exposes it.
        args.insert(args.end(), {"--tls-ca", ca_file_.string()});
    }
    std::vector<std::string> argv{NOVREL_DEVSITE_BIN, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // In the child, stdout goes to the pipe's write end. Exit code 127 shows that execv failed.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    pid_ = pid;
    ::close(fds[1]);

    // First line: "listening on http://127.0.0.1:PORT".
    std::string line;
    // Polls every 200 ms for up to 30 seconds. It stops at the first newline, at end of file, on a
    // read or poll error, or at the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 200) < 0) break;
        // POLLHUP is accepted too, so the following read returns 0 and ends the loop when the
        // child closed stdout.
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    const std::string prefix = "listening on ";
    auto nl = line.find('\n');
    // The line must start with the prefix and contain a newline; otherwise the child is killed and
    // reaped before throwing.
    if (line.rfind(prefix, 0) != 0 || nl == std::string::npos) {
        ::close(fds[0]);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("novrel-devsite did not start: " + line);
    }
    origin_ = line.substr(prefix.size(), nl - prefix.size());
    port_ = std::atoi(origin_.substr(origin_.rfind(':') + 1).c_str());
    // Nothing else is expected on stdout; drain it so the site never blocks.
    std::thread([fd = fds[0]] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {}
        ::close(fd);
    }).detach();
#endif
}

DevSite::~DevSite() {
    // `pid_` stays -1 unless the child started and printed its line.
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
    // Removal errors are caught in `ec` and ignored, so the destructor does not throw on them.
    std::error_code ec;
    if (own_data_) fs::remove_all(data_dir_, ec);
    if (!ca_file_.empty()) fs::remove(ca_file_, ec);
}

// "POST" sends `body` as JSON, "DELETE" deletes, and any other method becomes a GET. Transport
// failures and statuses of 400 or above throw with the path in the message.
std::string DevSite::admin(const std::string& method, const std::string& path, const std::string& body) const {
    auto c = client_for(origin_, ca_file_);
    httplib::Result r = method == "POST"     ? c.Post(path.c_str(), body, "application/json")
                        : method == "DELETE" ? c.Delete(path.c_str())
                                             : c.Get(path.c_str());
    if (!r) throw std::runtime_error("devsite admin " + path + ": " + httplib::to_string(r.error()));
    if (r->status >= 400)
        throw std::runtime_error("devsite admin " + path + ": HTTP " + std::to_string(r->status) + " " + r->body);
    return r->body;
}

void DevSite::add_fault(const nlohmann::json& fault) const { admin("POST", "/_admin/faults", fault.dump()); }

void DevSite::clear_faults() const { admin("DELETE", "/_admin/faults"); }

int DevSite::hits(const std::string& path) const {
    // The path is query-encoded. The reply must be JSON with an integer "count", or parsing
    // throws.
    auto j = nlohmann::json::parse(admin("GET", "/_admin/hits?path=" + httplib::detail::encode_query_param(path)));
    return j.at("count").get<int>();
}

}  // namespace novrel::test
