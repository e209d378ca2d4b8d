// A plain TCP connection whose every step waits at most a fixed time.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace novrel::mcping {

// Why an exchange failed; only named internally, never shown to the player.
class PingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Something bytes can be read from; 0 means the peer closed the stream.
class Reader {
public:
    virtual ~Reader() = default;
    virtual size_t read_some(char* buf, size_t n) = 0;
};

class TcpConnection final : public Reader {
public:
    // Resolves `host` (address records only) and connects to the first
    // address that accepts, waiting at most `timeout_s` for each; every later
    // read or write waits at most `timeout_s` too. Throws PingFailure.
    static std::unique_ptr<TcpConnection> open(const std::string& host, int port, double timeout_s);
    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Throws PingFailure on error or time-out.
    void write_all(std::string_view bytes);
    size_t read_some(char* buf, size_t n) override;

    struct Impl;

private:
    explicit TcpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace novrel::mcping
