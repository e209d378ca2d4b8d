/*
 * Opens the ping's TCP connection with every step bounded in time. It resolves the host, tries
 * each address with a non-blocking connect that waits through poll, and keeps the first that
 * succeeds. Socket owns its descriptor and closes it on destruction unless it is released, so
 * every failed attempt closes its own socket. Each send wait gets a fresh deadline, while a read
 * uses one deadline for the whole call. MSG_NOSIGNAL or SO_NOSIGPIPE makes writing to a closed
 * peer return an error instead of raising SIGPIPE.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "mcping/tcp.h"

namespace novrel::mcping {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

struct Socket {
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Once the deadline has passed, poll runs with 0 as a last non-blocking check before
        // reporting a time-out.
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0) return false;
        // After EINTR the loop polls again with the remaining time recomputed.
        if (errno != EINTR) throw PingFailure(std::strerror(errno));
    }
}

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A connected non-blocking socket for `ai`, or -1.
int connect_one(const addrinfo* ai, double timeout_s) {
    // fcntl rather than SOCK_NONBLOCK/SOCK_CLOEXEC, which macOS lacks.
    Socket s(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (s.fd < 0) return -1;
    ::fcntl(s.fd, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so connect returns EINPROGRESS instead of blocking past the time-out.
    if (::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK) != 0) return -1;
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) == 0) return s.release();
    if (errno != EINPROGRESS) return -1;
    // POLLOUT on a connecting socket signals that the attempt finished, whether it failed or not;
    // SO_ERROR tells which.
    if (!wait_for(s.fd, POLLOUT, deadline_after(timeout_s))) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    // A refused or failed attempt returns -1; Socket's destructor closes it and the caller tries
    // the next address.
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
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
    addrinfo hints{};
    // AF_UNSPEC lets resolution return both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw PingFailure(::gai_strerror(rc));
    // The address list is freed on every exit, the final throw included.
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        int fd = connect_one(ai, timeout_s);
        if (fd >= 0)
            return std::unique_ptr<TcpConnection>(
                new TcpConnection(std::unique_ptr<Impl>(new Impl{Socket(fd), timeout_s})));
    }
    throw PingFailure("connexion impossible");
}

void TcpConnection::write_all(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Each pass gets a fresh deadline, so a peer that takes a few bytes at a time can stretch
        // write_all past timeout_s in total.
        if (!wait_for(impl_->socket.fd, POLLOUT, deadline_after(impl_->timeout_s))) throw PingFailure("délai dépassé");
        ssize_t n = ::send(impl_->socket.fd, bytes.data() + sent, bytes.size() - sent, SEND_FLAGS);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw PingFailure(std::strerror(errno));
    }
}

size_t TcpConnection::read_some(char* buf, size_t n) {
    auto deadline = deadline_after(impl_->timeout_s);
    while (true) {
        if (!wait_for(impl_->socket.fd, POLLIN, deadline)) throw PingFailure("délai dépassé");
        ssize_t r = ::recv(impl_->socket.fd, buf, n, 0);
        // 0 passes through as "peer closed", as Reader expects.
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throw PingFailure(std::strerror(errno));
    }
}

}  // namespace novrel::mcping
