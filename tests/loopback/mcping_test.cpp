// The status ping against three peers: the development site's responder, an
// independent implementation of the game's protocol from npm, and a scripted
// socket for broken answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "common/files.h"
#include "mcping/mcping.h"
#include "mcping/mcping_internal.h"
#include "platform/process.h"
#include "support/devsite.h"
#include "support/sandbox.h"

namespace novrel::mcping {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program running in the background whose output goes to a file; killed
// at the end of the test.
class Background {
public:
    // log_ is declared before child_, so it is already set when start_process reads it here;
    // swapping the two member declarations would hand start_process a moved-from path.
    Background(const std::vector<std::string>& argv, const fs::path& cwd, fs::path log)
        : log_(std::move(log)), child_(start_process(argv, cwd, log_)) {}
    // Kills and then waits, so the child never outlives the test and is reaped before the log file
    // goes away with the sandbox.
    ~Background() {
        child_->kill();
        child_->wait();
    }
    // The first match of `pattern` in the output, waiting up to 60 s.
    std::string wait_for(const std::string& pattern) {
        // The whole log is read again on every pass, so a match split across two writes is still
        // found once both halves are in the file.
        std::regex re(pattern);
        // Polls every 20 ms against a 60 s deadline, and stops early when child_->poll() tests
        // true, since a finished child will write nothing more.
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            std::smatch m;
            std::string out = read_file(log_).value_or("");
            // Returns capture group 1, so every pattern passed in needs one group; the callers
            // rely on it being the port digits.
            if (std::regex_search(out, m, re)) return m[1];
            if (child_->poll()) break;
            std::this_thread::sleep_for(20ms);
        }
        // On a time-out the failure is non-fatal and the result is empty, so the callers'
        // std::stoi throws on it and ends the test.
        ADD_FAILURE() << "no '" << pattern << "' in: " << read_file(log_).value_or("");
        return {};
    }

private:
    // Must stay declared before child_; see the constructor.
    fs::path log_;
    std::unique_ptr<ChildProcess> child_;
};

// Owns one descriptor and closes it on destruction. Copying is deleted, which also leaves no
// implicit move, so Fd values are only returned as prvalues.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Skips -1, which is what a failed socket or accept call yields and what listen_loopback
    // leaves behind after handing the descriptor on.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads back the port the kernel chose, because listen_loopback binds port 0; the getsockname
// result is not checked.
int bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

Fd listen_loopback() {
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    // Zero-initialising leaves sin_port at 0, so bind picks a free port and parallel tests do not
    // collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If bind or listen fails, the throw unwinds s and its destructor closes the socket.
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd, 4) != 0)
        throw std::runtime_error("listen");
    // std::exchange moves the descriptor into the returned Fd and leaves -1 in s, so the local's
    // destructor does not close it.
    return Fd(std::exchange(s.fd, -1));
}

// Accepts one client, takes its handshake and request, sends `answer`, then
// closes, or with `hold` waits for the client to give up first.
class ScriptedPeer {
public:
    // listener_ is set up in the initialiser and port_ is read before the thread starts, so port()
    // is valid as soon as the constructor returns.
    ScriptedPeer(std::string answer, bool hold) : listener_(listen_loopback()) {
        port_ = bound_port(listener_.fd);
        thread_ = std::thread([this, answer = std::move(answer), hold] {
            // Serves exactly one client; the test runs ping right after construction.
            Fd client(::accept(listener_.fd, nullptr, nullptr));
            // A 10 s receive time-out lets the thread end on its own when a client stalls
            // mid-request, instead of blocking join forever.
            timeval tv{10, 0};
            ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            // The two packets end with the status request's 0x01 0x00.
            std::string got;
            char buf[512];
            // Reads until the buffer ends in those two bytes, however the client splits its
            // writes.
            while (got.size() < 2 || got.substr(got.size() - 2) != std::string("\x01\x00", 2)) {
                ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
                // On a close or a receive time-out the thread ends without answering, and
                // received_ stays empty.
                if (n <= 0) return;
                got.append(buf, static_cast<size_t>(n));
            }
            // Written only on this thread; received() joins before reading it, which orders the
            // two accesses.
            received_ = got;
            ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // With hold, the connection stays open until the client closes or the 10 s time-out
            // passes, so the client has to give up by its own time-out.
            if (hold) ::recv(client.fd, buf, sizeof buf, 0);
        });
    }
    ~ScriptedPeer() { thread_.join(); }
    int port() const { return port_; }
    // Joins so that received_ is complete, then puts a joinable no-op thread in place, because
    // joining a non-joinable std::thread in the destructor would throw.
    std::string received() {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

private:
    Fd listener_;
    int port_ = 0;
    std::string received_;
    std::thread thread_;
};

// The body is packet id 0 followed by the JSON prefixed with its byte length, and the whole is
// framed by the body length. Every number is encoded through _varint.
std::string status_packet(const std::string& json) {
    std::string body = _varint(0) + _varint(json.size()) + json;
    return _varint(body.size()) + body;
}

}  // namespace

TEST(PingScripted, WellFormedAnswerAndTheExactRequest) {
    // The answer has no player sample; the expected result shows this becomes an empty "sample"
    // list and the string description becomes "motd".
    ScriptedPeer peer(status_packet(R"({"players":{"online":1,"max":5},"description":"Salut"})"), false);
    auto r = ping("127.0.0.1", peer.port(), 5.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::parse(R"({"online":true,"players":1,"max":5,"motd":"Salut","sample":[]})"));
    // Checks the exact bytes sent: the handshake for the same host and port, then the two-byte
    // status request.
    EXPECT_EQ(peer.received(), _handshake("127.0.0.1", peer.port()) + std::string("\x01\x00", 2));
}

TEST(PingScripted, BrokenAnswersGiveAbsent) {
    struct Case {
        const char* name;
        std::string answer;
        bool hold;
    };
    // Each of these bytes has its top bit set, so read as a length prefix it never terminates
    // within five bytes.
    std::string five_ff(5, '\xff');
    const std::vector<Case> cases = {
        {"five 0xFF bytes", five_ff, false},
        {"nothing at all, then close", "", false},
        {"declared length beyond what comes before the close",
         _varint(200) + _varint(0) + _varint(190) + R"({"players":{}})", false},
        {"declared length beyond 256 KiB", _varint(10) + _varint(0) + _varint(MAX_JSON_BYTES + 1), true},
        {"a JSON list", status_packet("[1,2,3]"), false},
        {"not JSON", status_packet("{players"), false},
        {"100,000 nested arrays in the description",
         status_packet(R"({"description":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"), false},
        {"invalid UTF-8", status_packet("{\"description\":\"\xff\"}"), false},
        {"silence for the whole time-out", "", true},
    };
    // A fresh peer per case, with a 0.5 s time-out. The case with hold needs ping to end on its
    // own time-out, and for the declared length above MAX_JSON_BYTES, hold keeps the socket open
    // so rejection must come from the length alone, not from a close.
    for (const auto& c : cases) {
        ScriptedPeer peer(c.answer, c.hold);
        auto start = std::chrono::steady_clock::now();
        // ping's result tests false when it has nothing to report. Every case here, including the
        // deeply nested description, must end in that state rather than a crash or an exception.
        EXPECT_FALSE(ping("127.0.0.1", peer.port(), 0.5)) << c.name;
        // Hang guard: one connect and one read time-out at most.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    }
}

// Covers both failures before any exchange: a refused connection and a host name that does not
// resolve.
TEST(PingScripted, RefusedOrUnresolvedGivesAbsent) {
    int port;
    {
        // The listener is closed when the inner scope ends, so port was just free and nothing
        // listens on it when ping connects.
        Fd closed = listen_loopback();
        port = bound_port(closed.fd);
    }
    EXPECT_FALSE(ping("127.0.0.1", port, 1.0));
    // The .invalid top-level domain is reserved by RFC 2606 so that it never resolves.
    EXPECT_FALSE(ping("nothing.invalid", 25565, 1.0));
}

TEST(PingDevsite, AnswersWithTheConfiguredPlayersAndMessage) {
    // Status port 0 lets the site pick the port, which the admin endpoint then reports.
    test::DevSite site({"--status-port", "0", "--status-online", "7", "--status-max", "50", "--status-player", "Zoé",
                        "--status-player", "Alex", "--status-motd", "Ouvert à tous"});
    // The admin status document carries the port the responder actually bound.
    int port = Json::parse(site.admin("GET", "/_admin/status"))["port"];
    auto r = ping("127.0.0.1", port);
    ASSERT_TRUE(r);
    // The sample keeps the order of the --status-player flags, and the non-ASCII names and message
    // come back unchanged.
    EXPECT_EQ(*r, Json::parse(R"({"online":true,"players":7,"max":50,"motd":"Ouvert à tous",
                                  "sample":["Zoé","Alex"]})"));
    // A document replaced at run time, with the description as a list of parts.
    site.admin("POST", "/_admin/status",
               R"({"players":{"online":0,"max":10},"description":{"text":"","extra":[{"text":"A"},{"text":"B"}]}})");
    // The parts of a description given as an object are joined into "AB", and the empty "text"
    // adds nothing.
    EXPECT_EQ(ping("127.0.0.1", port), Json::parse(R"({"online":true,"players":0,"max":10,"motd":"AB","sample":[]})"));
    // A JSON list as the whole document makes ping report absence, as in the scripted "a JSON
    // list" case.
    site.admin("POST", "/_admin/status", "[]");
    EXPECT_FALSE(ping("127.0.0.1", port));
}

TEST(PingDevsite, StatusLineFollowsTheListeningLine) {
    test::Sandbox sandbox;
    Background site({NOVREL_DEVSITE_BIN, "--port", "0", "--data", sandbox.path("site").string(), "--status-port", "0"},
                    sandbox.root(), sandbox.path("site.log"));
    // The leading \n requires a line before the status line, and the next check requires that line
    // to be the listening line.
    int port = std::stoi(site.wait_for(R"(\nstatus on 127\.0\.0\.1:(\d+)\n)"));
    // rfind with position 0 only matches at the start, so this checks that the log begins with the
    // listening line.
    EXPECT_EQ(sandbox.read("site.log").rfind("listening on http://127.0.0.1:", 0), 0u);
    EXPECT_TRUE(ping("127.0.0.1", port));
}

// Dependencies are installed only when node_modules lacks the package. A missing npm or a failed
// install skips the test rather than failing it.
TEST(PingNpmServer, IndependentImplementationOfTheProtocol) {
    fs::path dir = fs::path(NOVREL_SOURCE_DIR) / "tests/loopback/mcserver";
    if (!fs::exists(dir / "node_modules/minecraft-protocol")) {
        // started is false when npm could not be launched at all.
        if (!run_program({"npm", "--version"}, {}, 30).started) GTEST_SKIP() << "npm is not installed";
        auto r = run_program({"npm", "ci", "--no-audit", "--no-fund"}, {}, 280, dir);
        if (r.exit_code != 0) GTEST_SKIP() << "npm ci failed: " << r.output;
    }
    test::Sandbox sandbox;
    // The server runs from its own directory so that node finds server.js and node_modules.
    Background server({"node", "server.js"}, dir, sandbox.path("node.log"));
    // The server prints the port it chose; the first number after "port" in its log is taken.
    int port = std::stoi(server.wait_for(R"(port (\d+))"));
    auto r = ping("127.0.0.1", port);
    ASSERT_TRUE(r);
    // The result from an independent peer must have the same normalised shape as from the
    // development site.
    EXPECT_EQ(*r, Json::parse(R"({"online":true,"players":2,"max":64,"motd":"Bienvenue sur NOVREL",
                                  "sample":["Zoé","Alex"]})"));
}

}  // namespace novrel::mcping
