// Certificates are verified: a server whose certificate no authority signed
// is refused as a connection failure.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "common/clock.h"
#include "net/http.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace novrel::net {
namespace {

TEST(NetTls, SelfSignedCertificateIsRefused) {
    test::Sandbox sandbox;
    auto key = sandbox.path("key.pem").string(), cert = sandbox.path("cert.pem").string();
    RunResult made =
        run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                     "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                    {}, 60);
    // The certificate comes from the openssl command line, so a machine without a working openssl
    // skips the test instead of failing it.
    if (!made.started || made.exit_code != 0) GTEST_SKIP() << "openssl cannot make a certificate: " << made.output;

    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    // Binds a free port chosen by the system and serves on its own thread, so the blocking get
    // below has something to connect to.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread runner([&] { server.listen_after_bind(); });

    ManualClock clock;
    Session http(clock);
    try {
        http.get("https://127.0.0.1:" + std::to_string(port) + "/", {3, 5});
        ADD_FAILURE() << "an unverified certificate was accepted";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), FailureKind::Tls) << e.what();
        EXPECT_TRUE(e.is_connection_failure());
    }
    // A failed handshake is a connection failure: retried like one.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0, 1, 2, 4}));
    // stop must come before join, or listen_after_bind never returns and join blocks forever.
    server.stop();
    runner.join();
}

}  // namespace
}  // namespace novrel::net
