/*
 * Implements the same connection with Winsock. ensure_winsock starts the library before the first
 * socket call. Each resolved address gets a non-blocking connect through ioctlsocket, and select
 * waits for it, with an exception set that catches failed connects. Reads and writes wait through
 * the same wait_for against a deadline. Lengths passed to send and recv are clamped to INT_MAX
 * because those calls take int. Errors carry the WSAGetLastError code in their message.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>

#include "mcping/tcp.h"

namespace novrel::mcping {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock must be started once per process before the first socket call;
// it stays started until the process ends.
void ensure_winsock() {
    // The startup result is computed once and cached. A failed start is reported again on each
    // call and never retried.
    static const int rc = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (rc != 0) throw PingFailure("Winsock indisponible");
}

[[noreturn]] void fail_wsa(const char* what) {
    throw PingFailure(std::string(what) + " (erreur Winsock " + std::to_string(::WSAGetLastError()) + ")");
}

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

struct Socket {
    SOCKET s = INVALID_SOCKET;
    explicit Socket(SOCKET v) : s(v) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
    SOCKET release() {
        SOCKET v = s;
        s = INVALID_SOCKET;
        return v;
    }
};

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

enum class Ready { Yes, TimedOut, Failed };

// select() rather than WSAPoll: WSAPoll does not report a refused connect on
// some Windows 10 releases and would wait for the whole time-out.
Ready wait_for(SOCKET s, bool for_write, Clock::time_point deadline) {
    // Remaining microseconds are split for timeval: 2,500,000 µs gives 2 s and 500,000 µs.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    timeval tv;
    tv.tv_sec = static_cast<long>(left / 1000000);
    tv.tv_usec = static_cast<long>(left % 1000000);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // The first argument is ignored by Winsock.
    int n = ::select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &tv);
    if (n == SOCKET_ERROR) fail_wsa("select");
    if (n == 0) return Ready::TimedOut;
    // Failure is checked before readiness, so a socket in both sets counts as Failed.
    if (FD_ISSET(s, &failed)) return Ready::Failed;
    return Ready::Yes;
}

SOCKET connect_one(const addrinfo* ai, double timeout_s) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (s.s == INVALID_SOCKET) return INVALID_SOCKET;
    u_long nonblocking = 1;
    if (::ioctlsocket(s.s, FIONBIO, &nonblocking) != 0) return INVALID_SOCKET;
    if (::connect(s.s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return s.release();
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return INVALID_SOCKET;
    // A time-out or a failed connect both drop this address.
    if (wait_for(s.s, true, deadline_after(timeout_s)) != Ready::Yes) return INVALID_SOCKET;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0)
        return INVALID_SOCKET;
    return s.release();
}

}  // namespace

struct TcpConnection::Impl {
    Socket socket;
    double timeout_s;
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::~TcpConnection() = default;

std::unique_ptr<TcpConnection> TcpConnection::open(const std::string& host, int port, double timeout_s) {
    ensure_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    // A resolution failure throws with the Winsock error code in its message.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) fail_wsa("getaddrinfo");
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        SOCKET s = connect_one(ai, timeout_s);
        if (s != INVALID_SOCKET)
            return std::unique_ptr<TcpConnection>(
                new TcpConnection(std::unique_ptr<Impl>(new Impl{Socket(s), timeout_s})));
    }
    throw PingFailure("connexion impossible");
}

void TcpConnection::write_all(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (wait_for(impl_->socket.s, true, deadline_after(impl_->timeout_s)) != Ready::Yes)
            throw PingFailure("délai dépassé");
        // A buffer larger than INT_MAX goes out over several passes.
        int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, INT_MAX));
        int n = ::send(impl_->socket.s, bytes.data() + sent, chunk, 0);
        if (n == SOCKET_ERROR) {
            // WSAEWOULDBLOCK only repeats the wait.
            if (::WSAGetLastError() != WSAEWOULDBLOCK) fail_wsa("send");
        } else {
            sent += static_cast<size_t>(n);
        }
    }
}

size_t TcpConnection::read_some(char* buf, size_t n) {
    auto deadline = deadline_after(impl_->timeout_s);
    while (true) {
        // Only a time-out throws here. Failed falls through to recv, which then reports the error
        // or returns 0.
        Ready r = wait_for(impl_->socket.s, false, deadline);
        if (r == Ready::TimedOut) throw PingFailure("délai dépassé");
        int chunk = static_cast<int>(std::min<size_t>(n, INT_MAX));
        int got = ::recv(impl_->socket.s, buf, chunk, 0);
        // 0 means the peer closed, as Reader expects.
        if (got >= 0) return static_cast<size_t>(got);
        if (::WSAGetLastError() != WSAEWOULDBLOCK) fail_wsa("recv");
    }
}

}  // namespace novrel::mcping
