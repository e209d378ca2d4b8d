// Drives the page of another launcher process through the Chrome DevTools
// Protocol, which test builds open with QTWEBENGINE_REMOTE_DEBUGGING: a plain
// WebSocket client on 127.0.0.1, enough for Runtime.evaluate.
#pragma once

#include <string>

#include "common/json.h"

namespace novrel::webapp::uitest {

// A free TCP port on 127.0.0.1 at the time of asking.
int free_local_port();

class DevToolsPage {
public:
    // Connects to the page whose address starts with `url_prefix`; throws
    // std::runtime_error when the port lists no such page (yet).
    DevToolsPage(int port, const std::string& url_prefix);
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;

    // The value of `expression` in the page (a promise is awaited); throws
    // on a script error, a closed connection or 30 s without an answer.
    Json evaluate(const std::string& expression);

private:
    void send_text(const std::string& text);
    std::string receive_text();
    void read_exact(char* out, size_t n);

    int fd_ = -1;
    int next_id_ = 1;
};

}  // namespace novrel::webapp::uitest
