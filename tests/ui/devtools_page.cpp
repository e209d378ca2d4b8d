/*
 * Implements just enough of a Chrome DevTools Protocol client to evaluate scripts. The constructor
 * asks the debug port's /json/list for the page whose URL starts with the prefix. It then opens a
 * raw socket and upgrades it to a WebSocket on that page's debugger path. evaluate sends
 * Runtime.evaluate as a masked text frame and reads frames until the answer carrying its own id
 * arrives. Socket timeouts of WAIT_S limit every wait, so a silent peer ends in an exception
 * rather than a hang.
 */
#include "devtools_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace novrel::webapp::uitest {

namespace {

// The bound on any wait for the other process: a hang fails the test.
constexpr int WAIT_S = 30;

int connect_local(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // A recv or send that waits longer than WAIT_S fails, and read_exact and write_all turn that
    // failure into an exception.
    timeval limit{WAIT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connexion au port de débogage refusée");
    }
    return fd;
}

void write_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("envoi au port de débogage impossible");
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which is read back before the socket is
// closed.
int free_local_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        throw std::runtime_error("pas de port libre");
    ::close(fd);
    return ntohs(addr.sin_port);
}

DevToolsPage::DevToolsPage(int port, const std::string& url_prefix) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(WAIT_S, 0);
    auto listing = client.Get("/json/list");
    if (!listing || listing->status != 200) throw std::runtime_error("pas de liste de pages");
    std::string path;
    // When several pages match, the last one listed wins.
    for (const Json& page : parse_json_limited(listing->body)) {
        const std::string url = page.value("url", "");
        const std::string socket = page.value("webSocketDebuggerUrl", "");
        const auto host_end = socket.find('/', std::strlen("ws://"));
        if (url.rfind(url_prefix, 0) == 0 && host_end != std::string::npos) path = socket.substr(host_end);
    }
    if (path.empty()) throw std::runtime_error("page absente de la liste : " + listing->body);

    fd_ = connect_local(port);
    write_all(fd_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The head is read one byte at a time so that no byte of a following frame is taken from the
    // socket.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        char c = 0;
        read_exact(&c, 1);
        head += c;
        // An 8192-byte cap stops a peer that never ends its head.
        if (head.size() > 8192) throw std::runtime_error("en-tête de réponse trop long");
    }
    // Only 101 Switching Protocols means the upgrade was accepted.
    if (head.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("WebSocket refusé : " + head);
}

DevToolsPage::~DevToolsPage() {
    if (fd_ >= 0) ::close(fd_);
}

Json DevToolsPage::evaluate(const std::string& expression) {
    // Ids rise with each call, so every answer can be matched to its request.
    const int id = next_id_++;
    send_text(
        dump_json(Json{{"id", id},
                       {"method", "Runtime.evaluate"},
                       {"params", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}}));
    for (;;) {
        const Json message = parse_json_limited(receive_text());
        // A message without an id reads as 0, which never matches, because ids start at 1.
        if (message.value("id", 0) != id) continue;  // events, other answers
        if (message.contains("error")) throw std::runtime_error(dump_json(message["error"]));
        const Json& result = message["result"];
        if (result.contains("exceptionDetails")) throw std::runtime_error(dump_json(result["exceptionDetails"]));
        // returnByValue places the value at result.result.value; an undefined result gives a null
        // Json.
        return result["result"].value("value", Json());
    }
}

void DevToolsPage::send_text(const std::string& text) {
    std::string frame;
    frame += static_cast<char>(0x81);  // whole text message
    const size_t n = text.size();
    if (n < 126) {
        // The high bit marks the frame as masked, and lengths below 126 fit in the same byte: 100
        // gives 0xE4.
        frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        // 126 announces a 16-bit big-endian length, so 300 is sent as 0x01 0x2C.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xff);
    } else {
        // 127 announces a 64-bit big-endian length.
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
    }
    // A client masks every frame it sends.
    std::mt19937 random{std::random_device{}()};
    char mask[4];
    for (char& m : mask) m = static_cast<char>(random() & 0xff);
    frame.append(mask, 4);
    // Each payload byte is XORed with mask byte i mod 4.
    for (size_t i = 0; i < n; ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    write_all(fd_, frame);
}

std::string DevToolsPage::receive_text() {
    std::string message;
    for (;;) {
        unsigned char head[2];
        read_exact(reinterpret_cast<char*>(head), 2);
        const int opcode = head[0] & 0x0f;
        // The mask bit is dropped and no mask key is read, so incoming frames are taken as
        // unmasked.
        std::uint64_t n = head[1] & 0x7f;
        if (n >= 126) {
            unsigned char ext[8];
            const size_t bytes = n == 126 ? 2 : 8;
            read_exact(reinterpret_cast<char*>(ext), bytes);
            n = 0;
            // Extended lengths are big-endian: the bytes 0x01 0x2C give 300.
            for (size_t i = 0; i < bytes; ++i) n = (n << 8) | ext[i];
        }
        // Lengths above 64 MiB are refused before any allocation.
        if (n > (64u << 20)) throw std::runtime_error("message trop long");
        // The payload is read for every opcode, including ping and close, so the next read starts
        // at a frame head.
        std::string payload(static_cast<size_t>(n), '\0');
        if (n) read_exact(payload.data(), payload.size());
        if (opcode == 0x8) throw std::runtime_error("connexion fermée par la page");
        // Continuation frames (0x0) extend the text that an earlier frame began.
        if (opcode == 0x1 || opcode == 0x0) message += payload;  // pings and pongs are skipped
        // Only a final text or continuation frame returns; a final ping keeps the loop reading.
        if ((head[0] & 0x80) && (opcode == 0x1 || opcode == 0x0)) return message;
    }
}

void DevToolsPage::read_exact(char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd_, out + got, n - got, 0);
        // 0 means the peer closed; a negative result includes the SO_RCVTIMEO timeout.
        if (r <= 0) throw std::runtime_error("pas de réponse du port de débogage");
        got += static_cast<size_t>(r);
    }
}

}  // namespace novrel::webapp::uitest
