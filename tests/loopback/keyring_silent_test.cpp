// A credential store that never answers: the sign-in goes on without it,
// within the keyring's time-out, and the bridge keeps answering meanwhile.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "platform/process.h"
#include "secret/secret.h"
#include "support/api_access.h"
#include "support/capture_log.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {
namespace {

using namespace std::chrono_literals;

// A private session bus where a stand-in owns the Secret Service's name,
// answers the bus-level ping, and never replies to anything else: what a
// locked collection waiting on a prompt looks like from here.
class SilentSecretService {
public:
    // Starts a private dbus-daemon that prints its address to bus.txt. It then polls up to 400
    // times, 25 ms apart (about 10 s), for the first complete line.
    explicit SilentSecretService(const test::Sandbox& sandbox) {
        bus_ = start_process({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, sandbox.root(),
                             sandbox.path("bus.txt"));
        for (int i = 0; i < 400 && address_.empty(); ++i) {
            std::string out = read_file(sandbox.path("bus.txt")).value_or("");
            // Only a line ending in a newline counts, so a half-written address is never used.
            if (auto end = out.find('\n'); end != std::string::npos) address_ = out.substr(0, end);
            if (address_.empty()) std::this_thread::sleep_for(25ms);
        }
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
        GError* err = nullptr;
        // Connects as a client of the message bus, which RequestName below requires.
        conn_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!conn_) throw std::runtime_error(err ? err->message : "connection");
        // Keeps the test process running when the connection closes, as it does when the
        // destructor kills the daemon.
        g_dbus_connection_set_exit_on_close(conn_, FALSE);
        // Installed before the name is owned, so every call addressed to the name passes through
        // swallow.
        g_dbus_connection_add_filter(conn_, &swallow, nullptr, nullptr);
        // The flag 4 (DO_NOT_QUEUE) makes the request fail at once rather than wait if another
        // owner holds the name. A reply of 1 means this connection became the primary owner.
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!reply) throw std::runtime_error(err ? err->message : "RequestName");
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
        if (code != 1) throw std::runtime_error("org.freedesktop.secrets is taken");
    }
    // Releases the connection before killing and reaping the daemon.
    ~SilentSecretService() {
        g_object_unref(conn_);
        bus_->kill();
        bus_->wait();
    }
    const std::string& address() const { return address_; }

private:
    // Lets outgoing and non-call messages through unchanged. Peer calls such as Ping get an empty
    // reply, so the service looks alive. Every other call is dropped by returning nullptr after
    // the unref, so its caller waits until its own time-out.
    static GDBusMessage* swallow(GDBusConnection* conn, GDBusMessage* message, gboolean incoming, gpointer) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Peer") == 0) {
            GDBusMessage* pong = g_dbus_message_new_method_reply(message);
            g_dbus_connection_send_message(conn, pong, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
            g_object_unref(pong);
        }
        g_object_unref(message);
        return nullptr;
    }

    std::unique_ptr<ChildProcess> bus_;
    std::string address_;
    GDBusConnection* conn_ = nullptr;
};

// ctest runs each test in a process of its own: nothing here has opened the
// session bus before the address below is set.
TEST(KeyringSilent, SignInFinishesWithinTheTimeOutAndTheBridgeAnswers) {
    test::Sandbox sandbox;
    // The random suffix gives each run its own account name.
    const std::string name = "Zoe-" + to_hex(secure_random_bytes(4));
    const std::string password = "mot de passe é";
    test::DevSite site({"--account", name + ":" + password});
    std::unique_ptr<SilentSecretService> keyring;
    try {
        keyring = std::make_unique<SilentSecretService>(sandbox);
    } catch (const std::exception& e) {
        // Without dbus-daemon the test cannot hold the keyring, so it skips instead of failing.
        GTEST_SKIP() << "no private D-Bus for the stand-in: " << e.what();
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring->address().c_str(), 1);
    test::CaptureLog log;
    ManualClock clock;
    const config::Paths paths = config::Paths::under(sandbox.path("data"));
    Api api(paths, clock, test::hosts_at(site.origin()));

    const auto start = std::chrono::steady_clock::now();
    // Runs the sign-in on its own thread, so the test can call the bridge while the sign-in waits
    // on the keyring.
    auto login = std::async(std::launch::async, [&] { return api.invoke("login", Json::array({name, password})); });
    // The sign-in waits on the keyring without the settings lock.
    std::this_thread::sleep_for(1s);
    // Succeeds only if the pending sign-in is not holding the lock that get_state needs.
    EXPECT_TRUE(api.invoke("get_state", nullptr).is_object());
    EXPECT_EQ(login.wait_for(0s), std::future_status::timeout) << "the keyring was meant to hold the sign-in";

    // Waits well past the keyring time-out so a hang fails cleanly here. The real bound is checked
    // at one second over the time-out.
    ASSERT_EQ(login.wait_for(std::chrono::duration<double>(secret::KEYRING_TIMEOUT_S + 30)), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(login.get()["ok"], true);
    EXPECT_LT(took, std::chrono::duration<double>(secret::KEYRING_TIMEOUT_S + 1));
    ASSERT_TRUE(ApiAccess::session(api));
    EXPECT_EQ(ApiAccess::session(api)->username, name);
    EXPECT_TRUE(log.contains(log::Level::Warning, "Trousseau refusé, token non enregistré (pas de réponse en 10 s)"))
        << log.text();
    // Not kept for next time, and never in clear.
    auto file = read_file(paths.settings_file);
    ASSERT_TRUE(file);
    // The session's token must not appear anywhere in the file, and the stored token field must be
    // empty.
    EXPECT_EQ(file->find(ApiAccess::session(api)->token), std::string::npos);
    EXPECT_NE(file->find("\"token\": \"\""), std::string::npos) << *file;
}

}  // namespace
}  // namespace novrel::webapp
