// The bridge's status and skin operations against the development site: its
// status responder, its accounts and its skin store.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "auth/auth.h"
#include "common/digest.h"
#include "skin/skin.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"

namespace novrel::webapp {

namespace {

using namespace std::chrono_literals;

// A WindowControl whose file dialog ignores its two string arguments and returns the path it was
// built with; hide, show and destroy do nothing, so change_skin picks this file with no window
// shown.
class ChosenFile final : public WindowControl {
public:
    explicit ChosenFile(fs::path p) : path(std::move(p)) {}
    void hide() override {}
    void show() override {}
    void destroy() override {}
    std::optional<fs::path> open_file_dialog(const std::string&, const std::string&) override { return path; }
    fs::path path;
};

config::Hosts hosts_for(const test::DevSite& site, int status_port) {
    config::Hosts h = test::hosts_at(site.origin());
    h.server_ip = "127.0.0.1";
    h.server_port = status_port;
    return h;
}

// Decodes the "png" field from Base64, throwing runtime_error when it does not decode, then into
// pixels, so the tests compare rgba data rather than PNG bytes that two encoders may write
// differently.
skin::Image decoded(const Json& answer) {
    auto png = base64_decode(answer["png"].get<std::string>());
    if (!png) throw std::runtime_error("not Base64");
    return skin::decode_png(*png);
}

}  // namespace

TEST(ApiServerStatus, OnlineRefusedAndSilent) {
    test::Sandbox sandbox;
    test::DevSite site({"--status-port", "0", "--status-online", "3", "--status-max", "40", "--status-player", "Zoé"});
    // With "--status-port 0" the site picks a free port itself, and its admin route reports which
    // one it took.
    int port = Json::parse(site.admin("GET", "/_admin/status"))["port"];
    Api online(config::Paths::under(sandbox.path("a")), system_clock(), hosts_for(site, port));
    EXPECT_EQ(online.invoke("get_server_status", nullptr),
              Json::parse(R"({"online": true, "players": 3, "max": 40, "motd": "Serveur NOVREL de développement",
                              "sample": ["Zoé"]})"));

    // A port nobody listens on, then one that accepts and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in a zeroed address lets the kernel choose a free loopback port; getsockname then
    // reads back the chosen number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    int silent_port = ntohs(addr.sin_port);
    // The socket is bound but not yet listening, so a connection to this port is refused, and the
    // status must be plain offline.
    Api refused(config::Paths::under(sandbox.path("b")), system_clock(), hosts_for(site, silent_port));
    EXPECT_EQ(refused.invoke("get_server_status", nullptr), Json({{"online", false}}));

    // After listen the kernel completes connections into the backlog of 4, but nothing reads or
    // writes, so the client has to give up on its own timeout.
    ASSERT_EQ(::listen(silent, 4), 0);  // the kernel accepts; nobody ever answers
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refused.invoke("get_server_status", nullptr), Json({{"online", false}}));
    auto took = std::chrono::steady_clock::now() - start;
    // The answer must still be offline, and it must arrive before 15 s rather than leave the call
    // waiting on a silent peer.
    EXPECT_LT(took, 15s);  // hang guard
    ::close(silent);
}

TEST(ApiSkin, DrawsWhatTheWebsiteServesAndUploadsTheChosenFile) {
    test::Sandbox sandbox;
    test::DevSite site({"--account", "Zoe:secret-pw"});
    // Port 1 only fills the status slot of the host table, because this test calls only skin
    // operations.
    Api api(config::Paths::under(sandbox.path("data")), system_clock(), hosts_for(site, 1));
    auth::Session session = auth::Client(site.origin()).login("Zoe", "secret-pw");
    ApiAccess::set_session(api, session);

    // No skin on the website yet: the stand-by figure.
    EXPECT_EQ(decoded(api.invoke("get_skin", nullptr)).rgba, skin::render_placeholder(8).rgba);

    // Two areas in distinct colours make the rendered front differ from the placeholder figure, so
    // an upload that did not happen cannot pass.
    skin::Image s(64, 64);
    skin::fill(s, {8, 8, 8, 8}, {10, 20, 30, 255});
    skin::fill(s, {20, 20, 8, 12}, {200, 100, 0, 255});
    std::string png = skin::encode_png(s);
    // The file name holds a space and an accented letter, so the upload path must survive
    // non-ASCII names.
    fs::path file = sandbox.write("mon skin é.png", png);
    api.set_window(nullptr, std::make_shared<ChosenFile>(file));
    Json r = api.invoke("change_skin", nullptr);
    ASSERT_EQ(r["ok"], true) << r;
    // change_skin's own answer is the front of the uploaded PNG rendered at scale 8; get_skin
    // below must return the same front again, which shows the site kept the file.
    EXPECT_EQ(decoded(r).rgba, skin::render_front(png, 8).rgba);
    EXPECT_EQ(decoded(api.invoke("get_skin", nullptr)).rgba, skin::render_front(png, 8).rgba);

    // The website refuses what is not a skin; its code reaches the page.
    api.set_window(nullptr, std::make_shared<ChosenFile>(sandbox.write("notes.png", "pas une image")));
    // The site rejects the content, and its code reaches the answer with ok false.
    r = api.invoke("change_skin", nullptr);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["code"], "E-SKIN-02");
}

}  // namespace novrel::webapp
