// Debian's nginx serving a folder on loopback for the benchmarks: its own
// configuration, logs and temporary folders under the run's folder, one
// process (no master), so stopping it stops everything. Plain HTTP/1.1 on
// one port, HTTPS with HTTP/2 on another, with a certificate of an authority
// made for the run. The program comes from PATH, /usr/sbin, or Debian's
// package unpacked once into the benchmarks' data folder (no service).
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_cleanup.h"
#include "bench_site.h"
#include "common/files.h"

namespace novrel::bench {

// A port free now on loopback (the kernel's choice).
inline int free_port() {
    // Binding to port 0 lets the kernel choose; the socket is closed again so nginx can bind that
    // port later.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// True only when the shell runs the command and it exits with status 0.
inline bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The nginx program, unpacking Debian's package into `cache` when none is installed.
inline fs::path find_nginx(const fs::path& cache) {
    // Two fixed install locations are tried first, then a copy unpacked earlier into `cache`; the
    // package is downloaded only when all three are missing.
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
        if (fs::exists(p)) return p;
    const fs::path unpacked = cache / "root/usr/sbin/nginx";
    if (fs::exists(unpacked)) return unpacked;
    std::printf("fetching Debian's nginx package into %s (unpacked only, no service)\n", cache.c_str());
    std::fflush(stdout);
    fs::create_directories(cache);
    // Single quotes keep a cache path containing spaces as one shell word.
    const std::string dir = "'" + cache.string() + "'";
    // apt-get download only saves the .deb in the current folder, and dpkg-deb -x extracts it
    // under "root", which is where `unpacked` points; any failed step returns an empty path.
    if (!run_shell("cd " + dir + " && apt-get download nginx >/dev/null 2>&1 && dpkg-deb -x nginx_*.deb root"))
        return {};
    return fs::exists(unpacked) ? unpacked : fs::path();
}

// An authority and a certificate for 127.0.0.1 signed by it, made with the
// openssl program: ca.pem, server.pem and server.key in `dir`.
inline bool make_certificates(const fs::path& dir) {
    const std::string d = "'" + dir.string() + "'";
    return run_shell(
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca"
        " -keyout ca.key -out ca.pem >/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1"
        " -keyout server.key -out server.csr >/dev/null 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' >san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
        " -out server.pem >/dev/null 2>&1");
}

// On any failure in its constructor the object stays with ready() false; callers must check it
// before using the ports.
class Nginx {
public:
    // Serves `root` from `run` (its configuration, logs, temporaries).
    Nginx(const fs::path& program, const fs::path& run, const fs::path& root)
        : http_port_(free_port()), https_port_(free_port()) {
        if (!make_certificates(run)) {
            std::fprintf(stderr, "cannot make the certificates (openssl)\n");
            return;
        }
        fs::create_directories(run / "temp");
        const std::string r = run.string();
        // daemon off and master_process off keep nginx as a single direct child of this process,
        // so one SIGKILL and waitpid in stop() end it; every temporary path is placed under `run`.
        const std::string conf = "daemon off;\nmaster_process off;\nerror_log " + r + "/error.log warn;\npid " + r +
                                 "/nginx.pid;\n"
                                 "events { worker_connections 1024; }\n"
                                 "http {\n"
                                 "  access_log off;\n"
                                 "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
                                 "  keepalive_requests 100000;\n"
                                 "  default_type application/octet-stream;\n"
                                 "  client_body_temp_path " +
                                 r +
                                 "/temp/body;\n"
                                 "  proxy_temp_path " +
                                 r +
                                 "/temp/proxy;\n"
                                 "  fastcgi_temp_path " +
                                 r +
                                 "/temp/fastcgi;\n"
                                 "  uwsgi_temp_path " +
                                 r +
                                 "/temp/uwsgi;\n"
                                 "  scgi_temp_path " +
                                 r +
                                 "/temp/scgi;\n"
                                 "  ssl_session_cache shared:tls:1m;\n"
                                 "  server {\n"
                                 "    listen 127.0.0.1:" +
                                 std::to_string(http_port_) +
                                 ";\n"
                                 "    listen 127.0.0.1:" +
                                 std::to_string(https_port_) +
                                 " ssl http2;\n"
                                 "    ssl_certificate " +
                                 r +
                                 "/server.pem;\n"
                                 "    ssl_certificate_key " +
                                 r +
                                 "/server.key;\n"
                                 "    root " +
                                 root.string() +
                                 ";\n"
                                 "  }\n"
                                 "}\n";
        write_file_atomic(run / "nginx.conf", conf);
        pid_ = ::fork();
        // The child replaces itself with nginx, using `run` as its prefix; if exec fails it leaves
        // with _exit(127) rather than continuing into the parent's code.
        if (pid_ == 0) {
            ::execl(program.c_str(), "nginx", "-p", r.c_str(), "-c", (r + "/nginx.conf").c_str(), "-e",
                    (r + "/error.log").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // running_nginx holds the child's pid while it runs and is reset to 0 in stop().
        running_nginx = pid_;
        // Readiness is polled for up to 100 × 50 ms = 5 s, taking the pid file's appearance as the
        // sign that nginx has started.
        for (int i = 0; i < 100 && !ready_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ready_ = fs::exists(run / "nginx.pid");
        }
        if (!ready_) std::fprintf(stderr, "nginx did not start; see %s/error.log\n", r.c_str());
    }
    ~Nginx() { stop(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    void stop() {
        // Safe to call twice: after the first call pid_ is 0, so the destructor's call returns at
        // once; it also returns early when the constructor never forked.
        if (pid_ <= 0) return;
        running_nginx = 0;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }

private:
    int http_port_, https_port_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace novrel::bench
