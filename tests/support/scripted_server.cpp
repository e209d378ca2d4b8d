/*
 * Runs a loopback TCP server in which an acceptor thread gives each accepted connection its own
 * worker thread; the worker reads the request head and then plays one scripted step. The step
 * index is the running connection count, capped at the last step. stop_ is polled by every loop.
 * The destructor sets it, joins the acceptor and then the workers, and only then closes the
 * sockets.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace novrel::test {

namespace {

int bind_loopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so the port is 0 and the kernel picks a free port, which getsockname
    // reads back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        // A peer that has gone away ends the send quietly; MSG_NOSIGNAL keeps a broken connection
        // from raising SIGPIPE.
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Reads until the end of the request head (bodies of small requests come
// along in the same reads; they are ignored).
void read_head(int fd, const std::atomic<bool>& stop) {
    std::string got;
    while (!stop && got.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll limits each wait, so stop_ is seen even when the client sends nothing.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Step> steps) : steps_(std::move(steps)) {
    if (steps_.empty()) throw std::invalid_argument("no steps");
    listen_fd_ = bind_loopback(&port_);
    ::listen(listen_fd_, 64);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms poll lets the acceptor notice stop_ without a pending connection.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            int n = connections_++;
            // With three steps, connections numbered 2, 3, 4 and later all get steps_[2].
            const Step& step = steps_[std::min<size_t>(static_cast<size_t>(n), steps_.size() - 1)];
            std::lock_guard lock(mutex_);
            open_fds_.push_back(fd);
            // The step is captured by reference into steps_, which is not changed after
            // construction.
            workers_.emplace_back([this, fd, &step] { serve(fd, step); });
        }
    });
}

void ScriptedServer::serve(int fd, const Step& step) {
    read_head(fd, stop_);
    switch (step.action) {
        case Action::Stall:
            while (!stop_) ::usleep(20'000);
            break;
        case Action::CutHead:
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Len");
            break;
        case Action::Malformed:
            send_all(fd, "BONJOUR ceci n'est pas HTTP\r\n\r\n");
            break;
        case Action::Raw:
            send_all(fd, step.raw);
            break;
        case Action::Close:
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

ScriptedServer::~ScriptedServer() {
    stop_ = true;
    // Once the acceptor has joined, nothing adds to workers_, so the swapped-out list is complete.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    // Descriptors are closed only after every worker has joined, so none is closed while a worker
    // still uses it.
    for (int fd : open_fds_) ::close(fd);
    ::close(listen_fd_);
}

std::string ScriptedServer::ok(const std::string& body) {
    // With the default body "ok", the header reads Content-Length: 2.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

int ScriptedServer::refused_port() {
    int port = 0;
    int fd = bind_loopback(&port);
    ::close(fd);  // bound, never listening: nothing accepts there now
    return port;
}

}  // namespace novrel::test
