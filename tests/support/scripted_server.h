// A TCP server on 127.0.0.1 that misbehaves on purpose, for what real HTTP
// servers will not do: stall before the head, cut the head, send a malformed
// head, or answer raw bytes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace novrel::test {

class ScriptedServer {
public:
    enum class Action {
        Stall,      // read the request, then send nothing until stopped
        CutHead,    // send half a status line and headers, then close
        Malformed,  // send a line that is not an HTTP head, then close
        Raw,        // send `raw` (a complete answer), then close
        Close,      // close at once without answering
    };
    struct Step {
        Action action;
        std::string raw = {};
    };

    // Each accepted connection takes the next step; the last one repeats.
    explicit ScriptedServer(std::vector<Step> steps);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }

    // A complete 200 answer with `body`.
    static std::string ok(const std::string& body = "ok");
    // A loopback port where nothing listens (connections are refused).
    static int refused_port();

private:
    void serve(int fd, const Step& step);

    std::vector<Step> steps_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
};

}  // namespace novrel::test
