/*
 * Tests how a login token is turned into the string kept in settings and back. protect yields
 * "dpapi:" plus base64 of the protected bytes, "keyring:" plus the account, or "" when nothing
 * could be stored. unprotect reverses this by the prefix. Both take a Protection holding whether
 * to use Windows data protection, the function doing it, a factory for the keyring store and a
 * timeout. Fakes builds these around an in-memory store and a reversible XOR, SilentStore
 * exercises the timeout, and the SecretService tests use a real Secret Service when one answers.
 * Each test captures the log to count the warnings and, in several, to check that the token never
 * appears there.
 */
#include "secret/secret.h"
#include "secret/secret_internal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/digest.h"
#include "common/text.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "support/capture_log.h"
#include "support/sandbox.h"
#include "support/self_child.h"

namespace novrel::secret {
namespace {

namespace fs = std::filesystem;

// An in-memory credential store that can be told to refuse.
class FakeStore final : public KeyringStore {
public:
    // Keyed by (service, account), the pair the tests read back as {"novrel-launcher", account}.
    std::map<std::pair<std::string, std::string>, std::string> items;
    // When set, both set and get throw, the way a locked collection refuses.
    bool refuse = false;

    void set(const std::string& service, const std::string& account, const std::string& secret) override {
        if (refuse) throw std::runtime_error("verrouillé");
        items[{service, account}] = secret;
    }
    std::optional<std::string> get(const std::string& service, const std::string& account) override {
        if (refuse) throw std::runtime_error("verrouillé");
        auto it = items.find({service, account});
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
};

// Reversible stand-in for the Windows data protection.
std::string fake_dpapi(std::string_view data, bool) {
    std::string out(data);
    // XOR with one fixed byte undoes itself, so the same function serves both directions and the
    // bool is ignored.
    for (char& c : out) c = static_cast<char>(c ^ 0x5A);
    return out;
}

// Builds Protection values sharing one store, so a test can inspect what protect wrote.
struct Fakes {
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();

    // Starts from elsewhere() so the store is still there as the fallback. Only the
    // data-protection switch and function change, the failing one throwing "refus 5".
    Protection windows(bool dpapi_works = true) const {
        Protection p = elsewhere();
        p.use_dpapi = true;
        if (dpapi_works)
            p.dpapi = fake_dpapi;
        else
            p.dpapi = [](std::string_view, bool) -> std::string { throw std::runtime_error("refus 5"); };
        return p;
    }
    Protection elsewhere(bool with_store = true) const {
        std::shared_ptr<KeyringStore> s = with_store ? store : nullptr;
        // Field order is use_dpapi, the data-protection function, the store factory and the
        // timeout. The lambda holds s by value, so the store outlives this call. A null s models a
        // session with no keyring.
        return {false, _dpapi, [s] { return s; }, KEYRING_TIMEOUT_S};
    }
};

// With working data protection nothing reaches the store and nothing is logged. When it throws,
// the token goes to the store under the username, the result becomes "keyring:" plus the username,
// and exactly one warning carries the error text.
TEST(Protect, WindowsUsesDataProtectionThenFallsBackToTheStore) {
    Fakes f;
    test::CaptureLog log;
    std::string stored = protect("tök", "zoé", f.windows());
    EXPECT_EQ(stored, "dpapi:" + base64_encode(fake_dpapi("tök", true)));
    EXPECT_EQ(unprotect(stored, "", f.windows()), "tök");
    EXPECT_TRUE(f.store->items.empty());
    EXPECT_TRUE(log.records().empty());

    EXPECT_EQ(protect("tök", "zoé", f.windows(false)), "keyring:zoé");
    EXPECT_EQ((f.store->items[{"novrel-launcher", "zoé"}]), "tök");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log::Level::Warning);
    EXPECT_EQ(log.records()[0].message, "DPAPI indisponible (refus 5) — repli");
}

TEST(Protect, NothingToProtectWithOrNothingToProtect) {
    Fakes f;
    f.store->items[{"novrel-launcher", "zoé"}] = "earlier";
    test::CaptureLog log;
    // Sign-out: the store keeps what an earlier save put there.
    EXPECT_EQ(protect("", "zoé", f.elsewhere()), "");
    EXPECT_EQ((f.store->items[{"novrel-launcher", "zoé"}]), "earlier");
    EXPECT_TRUE(log.records().empty());

    struct Case {
        std::string username;
        bool with_store;
        bool refuse;
    };
    // An empty username, no store, and a refusing store each give "" with exactly one warning, and
    // that warning must not contain the secret.
    for (const auto& c : std::vector<Case>{{"", true, false}, {"zoé", false, false}, {"zoé", true, true}}) {
        f.store->refuse = c.refuse;
        test::CaptureLog one;
        EXPECT_EQ(protect("s3cr3t", c.username, f.elsewhere(c.with_store)), "") << c.username << c.with_store;
        ASSERT_EQ(one.records().size(), 1u);
        EXPECT_EQ(one.records()[0].level, log::Level::Warning);
        EXPECT_EQ(one.text().find("s3cr3t"), std::string::npos);
    }
}

// "plain:" only loses its prefix, while text with no colon or an unknown prefix comes back whole.
// "keyring:" reads the name after the colon, or the given username when that name is empty. A
// missing entry gives "" silently.
TEST(Unprotect, Schemes) {
    Fakes f;
    f.store->items[{"novrel-launcher", "zoé"}] = "from-store";
    struct Case {
        std::string stored;
        std::string username;
        std::string token;
    };
    const std::vector<Case> cases = {
        {"", "zoé", ""},
        {"plain:a:b", "", "a:b"},
        {"no-colon", "", "no-colon"},
        {"other:x", "", "other:x"},
        {"keyring:zoé", "", "from-store"},
        {"keyring:", "zoé", "from-store"},
        {"keyring:nobody", "zoé", ""},
    };
    test::CaptureLog log;
    for (const auto& c : cases) EXPECT_EQ(unprotect(c.stored, c.username, f.elsewhere()), c.token) << c.stored;
    // No store at all: no token and nothing to say.
    EXPECT_EQ(unprotect("keyring:zoé", "", f.elsewhere(false)), "");
    EXPECT_TRUE(log.records().empty());
}

TEST(Unprotect, UnreadableTokensWarnAndGiveNothing) {
    Fakes f;
    f.store->refuse = true;
    struct Case {
        std::string stored;
        Protection with;
        std::string message;
    };
    // The cases are base64 that does not decode, a payload that decrypts to the lone byte FF and
    // so is not UTF-8, data protection refusing, and a locked store. Each gives "" and one record
    // on "novrel.secret".
    const std::vector<Case> cases = {
        {"dpapi:***", f.windows(), "Token DPAPI illisible (charge base64 invalide) : reconnexion nécessaire"},
        {"dpapi:" + base64_encode(fake_dpapi("\xff", true)), f.windows(),
         "Token DPAPI illisible (résultat non UTF-8) : reconnexion nécessaire"},
        {"dpapi:AQID", f.windows(false), "Token DPAPI illisible (refus 5) : reconnexion nécessaire"},
        {"keyring:zoé", f.elsewhere(), "keyring illisible (verrouillé)"},
    };
    for (const auto& c : cases) {
        test::CaptureLog log;
        EXPECT_EQ(unprotect(c.stored, "zoé", c.with), "") << c.stored;
        ASSERT_EQ(log.records().size(), 1u) << c.stored;
        EXPECT_EQ(log.records()[0].message, c.message);
        EXPECT_EQ(log.records()[0].logger, "novrel.secret");
    }
}

// A store that answers nothing until released, as a locked collection
// waiting on a prompt. The call left behind owns it, so releasing it at the
// end lets that thread finish.
class SilentStore final : public KeyringStore {
public:
    // Both calls block until release(), so only the timeout can end protect or unprotect.
    void set(const std::string&, const std::string&, const std::string&) override { wait(); }
    std::optional<std::string> get(const std::string&, const std::string&) override {
        wait();
        return "trop tard";
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate form also returns at once if release() already ran, and it survives
        // spurious wake-ups.
        cv_.wait(lock, [this] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(Keyring, ASilentStoreIsGivenUpAfterTheTimeOut) {
    auto silent = std::make_shared<SilentStore>();
    // The 0.2 s timeout given here is the figure both warnings quote.
    const Protection with{false, _dpapi, [silent] { return std::shared_ptr<KeyringStore>(silent); }, 0.2};
    test::CaptureLog log;
    EXPECT_EQ(protect("jeton", "zoé", with), "");
    EXPECT_EQ(unprotect("keyring:zoé", "zoé", with), "");
    const std::vector<std::string> want = {"Trousseau refusé, token non enregistré (pas de réponse en 0.2 s)",
                                           "keyring illisible (pas de réponse en 0.2 s)"};
    std::vector<std::string> got;
    for (const auto& r : log.records())
        if (r.level == log::Level::Warning) got.push_back(r.message);
    EXPECT_EQ(got, want);
    // Released only after both checks, so the empty results can only come from the timeout, not
    // from an answer.
    silent->release();
}

// Outside Windows the real function always throws, which is what sends elsewhere() to the store.
TEST(Dpapi, AbsentOutsideWindows) {
    try {
        _dpapi("x", true);
        FAIL() << "no data protection here";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DPAPI indisponible");
    }
}

// Permissions go from all bits to owner read and write only. A missing file produces one Debug
// record, not an exception.
TEST(RestrictFile, OwnerOnlyAndSilentOnFailure) {
    test::Sandbox box;
    auto file = box.write("f.txt", "x");
    fs::permissions(file, fs::perms::all);
    restrict_file(file);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    test::CaptureLog log;
    restrict_file(box.path("missing"));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log::Level::Debug);
    // rfind(prefix, 0) == 0 checks that the message starts with the call and its path.
    EXPECT_EQ(log.records()[0].message.rfind("restrict_file(" + box.path("missing").string() + ") ignoré : ", 0), 0u);
}

// The real Secret Service: scripts/test provides one (gnome-keyring in a
// private D-Bus session); elsewhere these tests are skipped.
class SecretService : public ::testing::Test {
protected:
    // _keyring() returning null means no Secret Service answered. When NOVREL_REQUIRE_KEYRING is
    // set, that is a failure rather than a skip. Random account names keep runs from reading each
    // other's entries.
    void SetUp() override {
        if (!_keyring()) {
            if (std::getenv("NOVREL_REQUIRE_KEYRING"))
                FAIL() << "scripts/test started a Secret Service; it must answer";
            GTEST_SKIP() << "no Secret Service on this session bus";
        }
        account = "novrel-test-" + to_hex(secure_random_bytes(6));
    }
    std::string account;
};

TEST_F(SecretService, TokenRoundTripThroughTheKeyring) {
    const std::string token = "jeton-é-" + to_hex(secure_random_bytes(8));
    EXPECT_EQ(protect(token, account), "keyring:" + account);
    EXPECT_EQ(unprotect("keyring:" + account), token);
    EXPECT_EQ(unprotect("keyring:", account), token);
    EXPECT_EQ(unprotect("keyring:" + account + "-other"), "");

    // secret-tool reads the item through the Secret Service directly, proving it is stored under
    // service "novrel-launcher" and this account.
    RunResult r = run_program({"secret-tool", "lookup", "service", "novrel-launcher", "account", account}, {}, 30);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(trim(r.output), token);

    // A second save replaces the secret instead of adding another.
    EXPECT_EQ(protect(token + "2", account), "keyring:" + account);
    EXPECT_EQ(unprotect("keyring:" + account), token + "2");
}

// save_settings writes "keyring:" plus the account where the token was. The in-memory Json keeps
// the clear token, load_settings restores it, and the log must not contain it.
TEST_F(SecretService, SettingsKeepTheTokenOutOfFileAndLog) {
    test::Sandbox box;
    const fs::path file = box.path("data/settings.json");
    const std::string token = "secret-" + to_hex(secure_random_bytes(8));
    test::CaptureLog log;
    Json s = config::DEFAULT_SETTINGS();
    s["username"] = account;
    s["token"] = token;
    config::save_settings(s, file);
    EXPECT_EQ(s["token"], token) << "the map keeps the clear token";

    std::string text = box.read("data/settings.json");
    EXPECT_NE(text.find("\"token\": \"keyring:" + account + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(config::load_settings(file)["token"], token);
    EXPECT_EQ(log.text().find(token), std::string::npos) << log.text();
}

// No D-Bus session at all: no store, so a signed-in save writes no token
// and says so. Runs in a child without the bus variables.
TEST(NoSessionBus, SaveWritesAnEmptyTokenAndWarns) {
    // The parent re-runs just this test in a child, with the bus and display variables removed and
    // the sandbox passed through NOVREL_CHILD_DIR. It passes only if the child exits 0 and reports
    // one passed test.
    if (!test::in_child()) {
        test::Sandbox box;
        auto r = test::run_self("NoSessionBus.SaveWritesAnEmptyTokenAndWarns", box.path("out.txt"),
                                {{"NOVREL_CHILD_DIR", box.root().string()}},
                                {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        return;
    }
    // In the child no store can be reached, so protect gives "" with one warning.
    ASSERT_EQ(_keyring(), nullptr);
    test::CaptureLog log;
    EXPECT_EQ(protect("tok", "zoé"), "");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log::Level::Warning);

    const fs::path file = fs::path(std::getenv("NOVREL_CHILD_DIR")) / "settings.json";
    Json s = config::DEFAULT_SETTINGS();
    s["username"] = "zoé";
    s["token"] = "tok";
    config::save_settings(s, file);
    Json back = config::load_settings(file);
    // Saved without a store, the token reads back empty while the username is kept.
    EXPECT_EQ(back["token"], "");
    EXPECT_EQ(back["username"], "zoé");
}

}  // namespace
}  // namespace novrel::secret
