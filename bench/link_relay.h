// An emulated network link in user space (this kernel has no netem): a TCP
// relay on loopback in front of a server, on its own thread. Every byte
// crosses a shared wire per direction that carries `rate` bytes a second,
// then waits `one_way` seconds of propagation; a new connection pays one
// round trip for its handshake before its first byte goes up. The wire's
// queue is bounded, so the server is read no faster than the link drains.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_site.h"

namespace novrel::bench {

class LinkRelay {
public:
    LinkRelay(int upstream_port, double bytes_per_s, double one_way_s)
        : upstream_port_(upstream_port), one_way_(one_way_s) {
        up_.rate = down_.rate = bytes_per_s;
        // A router's buffer: enough to keep the wire busy across a round trip.
        up_.max_backlog = down_.max_backlog = std::max(0.05, 2 * one_way_s);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 512) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("the link relay cannot listen");
        port_ = ntohs(a.sin_port);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        stop_pipe_[0] = stop_pipe_[1] = -1;
        if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        watch(listener_, EPOLLIN, &listener_tag_);
        watch(stop_pipe_[0], EPOLLIN, &stop_tag_);
        thread_ = std::thread([this] { run(); });
    }
    ~LinkRelay() {
        (void)!::write(stop_pipe_[1], "x", 1);
        thread_.join();
        for (auto& c : conns_) {
            ::close(c.client.fd);
            ::close(c.server.fd);
        }
        ::close(listener_);
        ::close(epoll_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    int port() const { return port_; }
    // Bytes carried from the server to the client so far (heads, TLS and all).
    std::int64_t bytes_down() const { return down_.carried.load(); }

private:
    struct Wire {
        double rate = 0;
        double free_at = 0;      // when the last queued byte has left
        double max_backlog = 0;  // seconds of bytes the wire may queue
        std::atomic<std::int64_t> carried{0};
        bool full(double t) const { return free_at - t > max_backlog; }
        // When `n` bytes read at `t` arrive at the far end.
        double carry(std::size_t n, double t, double one_way) {
            free_at = std::max(free_at, t) + static_cast<double>(n) / rate;
            carried += static_cast<std::int64_t>(n);
            return free_at + one_way;
        }
    };
    struct Chunk {
        double due;
        std::string bytes;  // empty: the sender's end of stream
        std::size_t sent = 0;
    };
    struct Conn;
    struct End {
        int fd = -1;
        Conn* conn = nullptr;
        bool reading = true;        // EPOLLIN wanted
        bool writing = false;       // EPOLLOUT wanted
        bool eof = false;           // nothing more to read
        std::deque<Chunk> inbound;  // due to be written to this end
        bool shut = false;          // end of stream passed on
        double not_before = 0;      // first byte from this end
    };
    struct Conn {
        End client, server;
        bool dead = false;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void watch(int fd, std::uint32_t events, void* tag) {
        epoll_event e{};
        e.events = events;
        e.data.ptr = tag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
    void rearm(End& end) {
        epoll_event e{};
        e.events = (end.reading && !end.eof ? EPOLLIN : 0u) | (end.writing ? EPOLLOUT : 0u);
        e.data.ptr = &end;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, end.fd, &e);
    }

    void accept_all() {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(upstream_port_);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);  // in progress; writes wait for it
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn& c = conns_.emplace_back();
            c.client.fd = fd;
            c.server.fd = s;
            c.client.conn = c.server.conn = &c;
            // The handshake's round trip: the client's first byte leaves after it.
            c.client.not_before = now() + 2 * one_way_;
            watch(fd, EPOLLIN, &c.client);
            watch(s, EPOLLIN, &c.server);
        }
    }

    // Reads what `from` has while its wire has room.
    void pull(End& from, End& to, Wire& wire) {
        char buf[16384];
        while (!from.eof) {
            const double t = std::max(now(), from.not_before);
            if (wire.full(t)) {
                if (from.reading) {
                    from.reading = false;
                    rearm(from);
                }
                return;
            }
            const ssize_t n = ::recv(from.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                from.eof = true;
                const double last = to.inbound.empty() ? t + one_way_ : to.inbound.back().due;
                to.inbound.push_back({std::max(last, t + one_way_), {}});
                rearm(from);
                break;
            }
            to.inbound.push_back({wire.carry(static_cast<std::size_t>(n), t, one_way_), std::string(buf, n)});
        }
        if (!from.reading && !from.eof) {
            from.reading = true;
            rearm(from);
        }
    }

    // Writes to `to` what is due; true while it has something left.
    void push(End& to, double t) {
        while (!to.inbound.empty() && to.inbound.front().due <= t) {
            Chunk& c = to.inbound.front();
            if (c.bytes.empty()) {
                ::shutdown(to.fd, SHUT_WR);
                to.shut = true;
                to.inbound.pop_front();
                continue;
            }
            const ssize_t n = ::send(to.fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) {
                if (!to.writing) {
                    to.writing = true;
                    rearm(to);
                }
                return;
            }
            if (n < 0) {
                to.conn->dead = true;
                return;
            }
            c.sent += static_cast<std::size_t>(n);
            if (c.sent == c.bytes.size()) to.inbound.pop_front();
        }
        if (to.writing) {
            to.writing = false;
            rearm(to);
        }
    }

    void run() {
        std::vector<epoll_event> events(256);
        for (;;) {
            double next = 1e300;
            for (auto& c : conns_)
                for (End* e : {&c.client, &c.server})
                    if (!e->inbound.empty()) next = std::min(next, e->inbound.front().due);
            // Paused readers wake when their wire has drained.
            const double t0 = now();
            for (auto& c : conns_) {
                if (!c.client.reading && !c.client.eof) next = std::min(next, up_.free_at - up_.max_backlog);
                if (!c.server.reading && !c.server.eof) next = std::min(next, down_.free_at - down_.max_backlog);
            }
            const int timeout = next > 1e299 ? 1000 : std::max(0, static_cast<int>((next - t0) * 1000 + 0.999));
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
            for (int i = 0; i < n; ++i) {
                void* tag = events[static_cast<std::size_t>(i)].data.ptr;
                if (tag == &stop_tag_) return;
                if (tag == &listener_tag_) {
                    accept_all();
                    continue;
                }
                // A peer gone after its end of stream would be reported again
                // and again; what is left for it fails at its next write.
                End& e = *static_cast<End*>(tag);
                if (events[static_cast<std::size_t>(i)].events & (EPOLLERR | EPOLLHUP) && e.eof)
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, e.fd, nullptr);
            }
            const double t = now();
            for (auto& c : conns_) {
                pull(c.client, c.server, up_);
                pull(c.server, c.client, down_);
                push(c.server, t);
                push(c.client, t);
            }
            conns_.remove_if([this](Conn& c) {
                const bool done = c.dead || (c.client.shut && c.server.shut);
                if (done) {
                    ::close(c.client.fd);
                    ::close(c.server.fd);
                }
                return done;
            });
        }
    }

    int upstream_port_;
    double one_way_;
    int port_ = 0;
    int listener_ = -1, epoll_ = -1;
    int stop_pipe_[2];
    char listener_tag_ = 0, stop_tag_ = 0;
    Wire up_, down_;
    std::list<Conn> conns_;  // stable addresses: epoll holds pointers to their ends
    std::thread thread_;
};

}  // namespace novrel::bench
