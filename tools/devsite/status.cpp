// The game server's part: the status ping, answered on a port of its own
// with a document the tests can change (flags, or POST /_admin/status), and
// the login of a game that joins: its name is recorded, it is told the
// website's origin on the "novrel:site" login channel (where it presents its
// game token), and it stays connected until POST /_admin/joins/close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "site.h"

namespace devsite {

namespace {

struct StatusDoc {
    std::mutex mutex;
    novrel::Json doc;

    std::string text() {
        std::lock_guard lock(mutex);
        return novrel::dump_json(doc);
    }
};

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string varint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
    return out;
}

bool read_exact(int fd, char* buf, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, buf, n, 0);
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool read_varint(int fd, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < 5; ++i) {
        unsigned char b;
        if (!read_exact(fd, reinterpret_cast<char*>(&b), 1)) return false;
        out |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// One packet's id and payload; false on a closed, silent or oversized peer.
bool read_packet(int fd, std::uint64_t& id, std::string& payload) {
    std::uint64_t length;
    if (!read_varint(fd, length) || length == 0 || length > 4096) return false;
    std::string body(length, '\0');
    if (!read_exact(fd, body.data(), length)) return false;
    size_t i = 0;
    id = 0;
    for (int k = 0; k < 5 && i < body.size(); ++k) {
        unsigned char b = static_cast<unsigned char>(body[i++]);
        id |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (!(b & 0x80)) break;
    }
    payload = body.substr(i);
    return true;
}

void send_packet(int fd, int id, const std::string& payload) {
    std::string body = varint(static_cast<std::uint64_t>(id)) + payload;
    std::string packet = varint(body.size()) + body;
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

// Players who joined, in order, and the connections of those still playing.
struct Players {
    std::mutex mutex;
    std::vector<std::string> joined;
    std::set<int> connected;
};

// A protocol string at `i` of `payload`; false when it does not fit.
bool read_string(const std::string& payload, size_t& i, std::string& out) {
    std::uint64_t length = 0;
    for (int k = 0; k < 5; ++k) {
        if (i >= payload.size()) return false;
        unsigned char b = static_cast<unsigned char>(payload[i++]);
        length |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (!(b & 0x80)) break;
    }
    if (length > 64 || payload.size() - i < length) return false;
    out = payload.substr(i, length);
    i += length;
    return true;
}

std::string proto_string(const std::string& s) { return varint(s.size()) + s; }

// Login Start, the website's origin as a login plugin request, Login
// Success; then the connection is held until the player or the site ends it.
void login(int fd, const std::string& origin, const std::shared_ptr<Players>& players) {
    std::uint64_t id;
    std::string payload;
    if (!read_packet(fd, id, payload) || id != 0) return;
    size_t i = 0;
    std::string name;
    if (!read_string(payload, i, name) || name.empty()) return;
    std::string uuid(16, '\0');
    if (i < payload.size() && payload[i] == 1 && payload.size() - i - 1 >= 16) uuid = payload.substr(i + 1, 16);

    send_packet(fd, 0x04, varint(1) + proto_string("novrel:site") + origin);
    if (!read_packet(fd, id, payload) || id != 0x02) return;
    send_packet(fd, 0x02, uuid + proto_string(name) + varint(0));
    {
        std::lock_guard lock(players->mutex);
        players->joined.push_back(name);
        players->connected.insert(fd);
    }
    std::fprintf(stderr, "connexion au serveur : %s\n", name.c_str());
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    char buf[512];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {}
    std::lock_guard lock(players->mutex);
    players->connected.erase(fd);
}

// Handshake, then either the status request with an optional ping echoed
// back, or a login.
void serve(int client, std::shared_ptr<StatusDoc> status, std::string origin, std::shared_ptr<Players> players) {
    Fd fd(client);
    timeval tv{5, 0};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::uint64_t id;
    std::string payload;
    if (!read_packet(fd.fd, id, payload) || id != 0 || payload.empty()) return;
    if (payload.back() == 2) return login(fd.fd, origin, players);
    if (payload.back() != 1) return;
    if (!read_packet(fd.fd, id, payload) || id != 0) return;
    std::string json = status->text();
    send_packet(fd.fd, 0, varint(json.size()) + json);
    if (read_packet(fd.fd, id, payload) && id == 1) send_packet(fd.fd, 1, payload);
}

novrel::Json initial_doc(const Options& o) {
    novrel::Json sample = novrel::Json::array();
    int n = 0;
    for (const auto& name : o.status_sample) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
        sample.push_back({{"name", name}, {"id", id}});
    }
    return {{"version", {{"name", "1.20.1"}, {"protocol", 763}}},
            {"players", {{"max", o.status_max}, {"online", o.status_online}, {"sample", sample}}},
            {"description", {{"text", o.status_motd}}}};
}

}  // namespace

void mount_status(Site& site) {
    if (site.options.status_port < 0) return;
    auto status = std::make_shared<StatusDoc>();
    status->doc = initial_doc(site.options);

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(site.options.status_port));
    if (::inet_pton(AF_INET, site.options.host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "cannot listen for status on %s:%d\n", site.options.host.c_str(),
                     site.options.status_port);
        std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    site.status_bound_port = ntohs(addr.sin_port);

    auto players = std::make_shared<Players>();
    std::thread([listener, status, origin = site.origin, players] {
        while (true) {
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            std::thread(serve, client, status, origin, players).detach();
        }
    }).detach();

    // Who joined, and how many are still connected; closing ends every
    // connection, which ends the test game with code 0.
    site.server.Get("/_admin/joins", [players](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(players->mutex);
        novrel::Json answer = {{"joined", players->joined}, {"connected", players->connected.size()}};
        res.set_content(novrel::dump_json(answer), "application/json");
    });
    // A content-reader route: the body is never read, so a bare
    // "curl -X POST" (no Content-Length) is not refused with 400.
    site.server.Post("/_admin/joins/close",
                     [players](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
                         std::lock_guard lock(players->mutex);
                         for (int fd : players->connected) ::shutdown(fd, SHUT_RDWR);
                         res.status = 204;
                     });

    // The tests' handle on the responder: its port and document, and a
    // replacement of the whole document (e.g. another player count).
    int port = site.status_bound_port;
    site.server.Get("/_admin/status", [status, port](const httplib::Request&, httplib::Response& res) {
        novrel::Json answer = {{"port", port}};
        {
            std::lock_guard lock(status->mutex);
            answer["status"] = status->doc;
        }
        res.set_content(novrel::dump_json(answer), "application/json");
    });
    site.server.Post("/_admin/status", [status](const httplib::Request& req, httplib::Response& res) {
        auto doc = novrel::Json::parse(req.body, nullptr, false);
        if (doc.is_discarded()) {
            res.status = 400;
            return;
        }
        std::lock_guard lock(status->mutex);
        status->doc = std::move(doc);
        res.status = 204;
    });
}

}  // namespace devsite
